// SPDX-License-Identifier: Apache-2.0
// A host's capture of its links: the driver plug-in logs every frame it writes, every chunk it
// reads and every byte it drops on its logging category krelt.ascii.frames, and the host and the
// plug-in share one QtCore. The tap is the process's message handler: it turns those lines back
// into bytes (bytes_of_notation) and records them in a LineCapture, with no change to the
// plug-in's interface. It turns the category's debug lines on, and prints them only when asked to.
#pragma once

#include "tools/common/capture_header.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace krelt::tools {

class LineCapture;

// The category's name, as the driver declares it.
constexpr char driver_frames_category[] = "krelt.ascii.frames";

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

    // One line of the category, as the driver writes it ("10:14:14.103 NAME tx <STX>...<ETX>",
    // "... rx ...", "... drop BYTES (WHY)"), seen at `time_us`. True when it was a known driver's.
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
