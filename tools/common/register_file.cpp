// SPDX-License-Identifier: Apache-2.0
#include "tools/common/register_file.h"

#include "protocol/address_text.h"
#include "protocol/vocabulary.h"
#include "tools/common/printable_text.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace krelt::tools {

namespace {

// Decimal from -2^31 to 2^32-1 (negative values as their two's complement), or 0x and up to 32 bits.
bool parse_value(const QString &text, quint32 &out)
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

}  // namespace

bool parse_register_line(const QString &line, std::optional<RegisterEntry> *entry, QString *error)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));

    entry->reset();
    const QStringList fields = line.section(QLatin1Char('#'), 0, 0).split(blanks, Qt::SkipEmptyParts);
    if (fields.isEmpty())
        return true;
    if (fields.size() < 3) {
        *error = QStringLiteral("expected STATION ADDRESS VALUE...");
        return false;
    }
    RegisterEntry out;
    bool ok = false;
    out.station = fields[0].toInt(&ok);
    if (!ok || !is_station(out.station)) {
        *error = QStringLiteral("bad station %1").arg(fields[0]);
        return false;
    }
    AddressFault fault{};
    const std::optional<AddressText> address = parse_address_text(fields[1], AddressForm{false, false}, &fault);
    if (!address) {
        *error = QStringLiteral("bad address %1").arg(fields[1]);
        return false;
    }
    out.type = address->type;
    out.prefix = QLatin1String(out.type->prefix);
    out.addr = address->addr;
    for (int i = 2; i < fields.size(); ++i) {
        quint32 value = 0;
        if (!parse_value(fields[i], value)) {
            *error = QStringLiteral("bad value %1").arg(fields[i]);
            return false;
        }
        out.values.append(value);
        out.value_texts.append(fields[i]);
    }
    *entry = std::move(out);
    return true;
}

namespace {

// Printing characters, and the blanks between them.
bool is_text(const QString &line)
{
    for (const QChar c : line) {
        if (!c.isPrint() && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}

// One line with its newline, of at most `limit` bytes and one more (what lies beyond is not read),
// in pieces of a few kilobytes: asking the device for the whole limit at once would take that
// much memory for every line.
QByteArray read_line(QIODevice &device, qint64 limit)
{
    constexpr qint64 piece = 4096;
    QByteArray line;
    while (line.size() <= limit) {
        const QByteArray more = device.readLine(qMin(limit - line.size() + 2, piece));
        line += more;
        if (more.isEmpty() || line.endsWith('\n'))
            break;
    }
    return line;
}

QString too_large(const QString &path, qint64 size, qint64 largest_bytes)
{
    return QStringLiteral("%1: %2 bytes, more than the %3 bytes (%4 MiB) a register file may have")
        .arg(printable_text(path))
        .arg(size)
        .arg(largest_bytes)
        .arg(double(largest_bytes) / (1024 * 1024), 0, 'g', 3);
}

}  // namespace

bool stream_register_file(const QString &path, qint64 largest_bytes,
                          const std::function<bool(const RegisterEntry &, QString *reason)> &take, QString *error)
{
    QFile file(path);
    // Not as text: a carriage return inside a line is shown, not quietly taken out of a number.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(printable_text(path), file.errorString());
        return false;
    }
    if (!file.isSequential() && file.size() > largest_bytes) {
        *error = too_large(path, file.size(), largest_bytes);
        return false;
    }
    qint64 bytes_read = 0;
    for (int number = 1;; ++number) {
        // One line at most a byte past the limit: a file without newlines is not read whole.
        const QByteArray bytes = read_line(file, largest_bytes - bytes_read);
        if (bytes.isEmpty())  // the end (a blank line still has its newline)
            break;
        bytes_read += bytes.size();
        if (bytes_read > largest_bytes) {
            *error = too_large(path, bytes_read, largest_bytes);
            return false;
        }
        const QString line = QString::fromUtf8(bytes.constData(), bytes.size()).trimmed();
        std::optional<RegisterEntry> entry;
        QString reason;
        if (!is_text(line))  // a NUL byte would read as the end of a number
            reason =
                QStringLiteral("not text: %1").arg(line.size() > 40 ? line.left(32) + QStringLiteral("...") : line);
        else if (parse_register_line(line, &entry, &reason) && entry)
            entry->line = number;
        if (!reason.isEmpty() || (entry && !take(*entry, &reason))) {
            *error = QStringLiteral("%1:%2: %3").arg(printable_text(path)).arg(number).arg(printable_text(reason));
            return false;
        }
    }
    return true;
}

bool read_register_file(const QString &path, QList<RegisterEntry> *entries, QString *error)
{
    const auto keep = [entries](const RegisterEntry &entry, QString *) {
        entries->append(entry);
        return true;
    };
    return stream_register_file(path, largest_register_file, keep, error);
}

}  // namespace krelt::tools
