// SPDX-License-Identifier: Apache-2.0
// The driver's log lines, caught: the plug-in logs through the same Qt as the
// test program, so a message handler there sees its "krelt.ascii" and
// "krelt.ascii.frames" lines.
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace krelt::test {

struct Logged
{
    QString category;
    QtMsgType type;
    QString text;
};

// Keeps every message of the driver's categories while it lives; others go on to the handler
// there was (Qt Test's log).
class LogCapture
{
public:
    explicit LogCapture(bool rules_on)
    {
        QLoggingCategory::setFilterRules(rules_on ? QStringLiteral("krelt.ascii*=true") : QString());
        kept().clear();
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous());
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Logged> all() const { return kept(); }
    QStringList lines(const char *category) const
    {
        QStringList out;
        for (const Logged &m : kept()) {
            if (m.category == QLatin1String(category))
                out << m.text;
        }
        return out;
    }

private:
    static QList<Logged> &kept()
    {
        static QList<Logged> messages;
        return messages;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        if (category.startsWith(QLatin1String("krelt.ascii")))
            kept().append(Logged{category, type, text});
        else if (previous())
            previous()(type, context, text);
    }
};

}  // namespace krelt::test
