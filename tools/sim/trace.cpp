// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/trace.h"

#include "protocol/frame_notation.h"

#include <QTime>

#include <cstdio>

namespace krelt::sim {

// Writes trace lines to standard error, with one flag for the whole process that starts off. While
// it is off, line() returns before building any text; otherwise it passes the finished line to
// message(), which prints whatever the flag says.
static bool trace_on = false;

void Trace::enable(bool on)
{
    trace_on = on;
}
bool Trace::enabled()
{
    return trace_on;
}

void Trace::line(const QString &link, const char *what, const QByteArray &bytes, const QString &note)
{
    if (!trace_on)
        return;
    QString text = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + link
                   + QLatin1Char(' ') + QLatin1String(what);
    if (!bytes.isEmpty())
        text += QLatin1Char(' ') + frame_notation(bytes);
    if (!note.isEmpty())
        text += QLatin1String("  (") + note + QLatin1Char(')');
    message(text);
}

void Trace::message(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    // Pushes the line out at once even if stderr has been given a buffer.
    std::fflush(stderr);
}

}  // namespace krelt::sim
