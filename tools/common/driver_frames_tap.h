// SPDX-License-Identifier: Apache-2.0
// A host's capture of its links: the driver plug-in logs, on its logging category
// krelt.ascii.frames, a wire line with the bytes of every write to a link and of every read from it
// (link/link_log.h), and the host and the plug-in share one QtCore. The tap is the process's
// message handler: it reads the wire lines alone, never the lines that say what the driver made of
// the bytes, and records them in a LineCapture, which cuts them into frames as krelt-sim's capture
// does; with no change to the plug-in's interface. It turns the category's debug lines on, and
// prints them only when asked to, the wire lines never.
#pragma once

#include "tools/common/capture_header.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace krelt::tools {

class LineCapture;

// The category's name, as the driver declares it.
constexpr char driver_frames_category[] = "krelt.ascii.frames";

// A wire line of the category: "10:14:14.103 NAME wire tx|rx|rx-dropped HEX", the bytes of one
// write to the link or one read from it. A trace for people shows the other lines, which say what
// the driver made of these bytes.
struct WireLine
{
    QString driver;  // the driver's name
    Direction direction = Direction::FromPlc;
    bool dropped = false;  // read and dropped at once (stale input, a late reply waited out)
    QByteArray bytes;
};
std::optional<WireLine> read_wire_line(const QString &text);

class DriverFramesTap
{
public:
    // One at a time in a process, as there is one message handler.
    DriverFramesTap(LineCapture &capture, bool print_frames);
    DriverFramesTap(const DriverFramesTap &) = delete;
    DriverFramesTap &operator=(const DriverFramesTap &) = delete;
    ~DriverFramesTap();

    // The frames of the driver created with `driver_name` go over `link_name`, a link of `kind`.
    void add_driver(const QString &driver_name, LinkKind kind, const QString &link_name);

    // One line of the category, seen at `time_us`. True when it was a known driver's wire line
    // ("10:14:14.103 NAME wire tx|rx|rx-dropped HEX"); every other line is left alone.
    bool take_line(const QString &text, qint64 time_us);

private:
    struct Driver
    {
        LinkKind kind;
        QString link;
    };

    LineCapture &line_capture;
    bool print_frames;
    QMutex mutex;
    QHash<QString, Driver> drivers;
};

}  // namespace krelt::tools
