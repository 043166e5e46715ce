// SPDX-License-Identifier: Apache-2.0
// The capture a tool writes with --capture FILE: what each of its links carries in each direction,
// cut into frames and the bytes around them (frame_cutter.h), each a packet with the header of
// capture_header.h, in a pcap file (capture_file.h). Any thread may record.
#pragma once

#include "tools/common/capture_file.h"
#include "tools/common/capture_header.h"
#include "tools/common/capture_size.h"
#include "tools/common/frame_cutter.h"

#include <QHash>
#include <QMutex>
#include <QString>

namespace krelt::tools {

// Microseconds since the epoch, the time stamps of a capture.
qint64 capture_clock_us();

class LineCapture
{
public:
    LineCapture() = default;
    LineCapture(const LineCapture &) = delete;
    LineCapture &operator=(const LineCapture &) = delete;
    ~LineCapture() { close(); }

    // `size_limit` in bytes, 0 for none (see CaptureFile). False with the reason in `error`.
    bool open(const QString &path, qint64 size_limit, QString *error);

    // Bytes that went over `link` in `direction`, as they were written or read. `line_size` is the
    // count that went over the line when the tool kept fewer of them (-1: all are here); such a
    // piece is a packet of its own. `dropped`: the receiving tool dropped them unread.
    void record(const QString &link, LinkKind kind, Direction direction, const QByteArray &bytes, bool dropped = false,
                int line_size = -1, qint64 time_us = capture_clock_us());
    // The link closed: a frame still open on it goes out as it is.
    void end_link(const QString &link);
    // Ends every link and the file.
    void close();

    bool is_open() const;
    // A write failed and the capture stopped (said once on standard error); the tools then end
    // with an exit code of their own for it.
    bool stopped() const;

private:
    struct Link
    {
        LinkKind kind = LinkKind::Tcp;
        FrameCutter sides[2];  // by Direction
    };
    void write_pieces(const QString &name, const Link &link, Direction direction, const QList<CutPiece> &pieces);
    void write_packet(const QString &name, LinkKind kind, Direction direction, const CutPiece &piece, int line_size);

    mutable QMutex mutex;
    CaptureFile file;
    QHash<QString, Link> links;
    bool failed = false;
};

}  // namespace krelt::tools
