// The --trace lines on standard error.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt::sim {

// Bytes as text: printable ASCII as is, control characters by name (<STX>, <ETX>, <NUL>, ...),
// other bytes as <xNN>. At most `limit` bytes are shown, then "...(N bytes)".
QString readable(const QByteArray &bytes, int limit = 4096);

class Trace
{
public:
    static void enable(bool on);
    static bool enabled();
    // One line: time, link, what happened, the bytes.
    static void line(const QString &link, const char *what, const QByteArray &bytes, const QString &note = {});
    static void message(const QString &text);
};

} // namespace krelt::sim
