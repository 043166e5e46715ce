#include "tools/sim/load_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

namespace krelt::sim {

static bool parse_value(const QString &text, quint32 &out)
{
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const qulonglong v = text.mid(2).toULongLong(&ok, 16);
        ok = ok && v <= 0xFFFFFFFFull;
        out = quint32(v);
    } else {
        const qlonglong v = text.toLongLong(&ok, 10);
        ok = ok && v >= -qlonglong(0x80000000ll) && v <= 0xFFFFFFFFll;
        out = quint32(v);
    }
    return ok;
}

bool load_line(const QString &line, Memory &memory, QString *error)
{
    const QStringList fields = line.section(QLatin1Char('#'), 0, 0).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                          Qt::SkipEmptyParts);
    if (fields.isEmpty())
        return true;
    if (fields.size() < 3) {
        *error = QStringLiteral("expected STATION ADDRESS VALUE...");
        return false;
    }
    bool ok = false;
    const int station = fields[0].toInt(&ok);
    if (!ok || station < 0 || station > 255) {
        *error = QStringLiteral("bad station %1").arg(fields[0]);
        return false;
    }
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^([A-Z]{1,3})(\\d{1,6})$")).match(fields[1]);
    const RegisterType *type = m.hasMatch() ? find_register_type(m.captured(1)) : nullptr;
    if (!type) {
        *error = QStringLiteral("bad address %1").arg(fields[1]);
        return false;
    }
    const int addr = m.captured(2).toInt();
    RegisterImage &image = memory.station(station);
    for (int i = 2; i < fields.size(); ++i) {
        const int at = addr + (i - 2) * point_span(type->kind);
        quint32 value = 0;
        if (!parse_value(fields[i], value)) {
            *error = QStringLiteral("bad value %1").arg(fields[i]);
            return false;
        }
        if (!image.holds(*type, at)) {
            *error = QStringLiteral("address %1%2 out of range").arg(m.captured(1)).arg(at);
            return false;
        }
        image.set(*type, at, value);
    }
    return true;
}

bool load_registers(const QString &path, Memory &memory, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    for (int number = 1; !in.atEnd(); ++number) {
        QString reason;
        if (!load_line(in.readLine(), memory, &reason)) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(reason);
            return false;
        }
    }
    return true;
}

} // namespace krelt::sim
