// Test helpers for raw protocol frames: build a frame with its sum check, and collect a reply.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QIODevice>

namespace krelt::test {

// `head` (from the start character 0x02 on) followed by its sum check and the end character.
inline QByteArray with_sum(const QByteArray &head)
{
    unsigned sum = 0;
    for (const char c : head)
        sum += static_cast<unsigned char>(c);
    return head + QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0') + '\x03';
}

// Reads from `device` until `count` bytes are there or `timeout_ms` passed; returns all it read.
// With `count` 0 it collects whatever arrives within the whole time.
inline QByteArray read_bytes(QIODevice &device, int count, int timeout_ms)
{
    QByteArray out;
    QDeadlineTimer deadline(timeout_ms);
    while (count == 0 || out.size() < count) {
        out += device.readAll();
        if ((count && out.size() >= count) || deadline.hasExpired())
            break;
        device.waitForReadyRead(int(qMin<qint64>(50, qMax<qint64>(1, deadline.remainingTime()))));
    }
    out += device.readAll();
    return out;
}

} // namespace krelt::test
