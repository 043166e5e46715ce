// SPDX-License-Identifier: Apache-2.0
// Cuts a byte stream into frames from a start character (0x02) to the next end character (0x03).
// A start character inside a frame starts over; a frame longer than the limit is dropped, so any
// input keeps the buffer bounded.
#pragma once

#include <QByteArray>
#include <QList>

namespace krelt::sim {

class FrameReader
{
public:
    static constexpr int default_limit = 16384;
    explicit FrameReader(int limit = default_limit) : limit(limit) {}

    // Appends complete frames to `frames`, and every byte that belongs to no frame to `dropped`.
    void feed(const QByteArray &bytes, QList<QByteArray> &frames, QByteArray &dropped);

private:
    int limit;
    QByteArray partial;  // empty, or a frame begun with its start character
};

}  // namespace krelt::sim
