// SPDX-License-Identifier: Apache-2.0
// krelt --capture FILE: a pcap capture of the line, filled from the driver's frame trace for as
// long as krelt runs. Opened before the driver exists, as a serial driver sends its probe frame
// while it is created.
#pragma once

#include "tools/cli/command_line.h"
#include "tools/common/driver_frames_tap.h"
#include "tools/common/line_capture.h"

#include <memory>

namespace krelt::cli {

// The name krelt gives its driver in create_drvlib; the driver's trace lines carry it.
constexpr char driver_name[] = "krelt";

class HostCapture
{
public:
    // Nothing to do without --capture. False with the reason in `error`.
    bool open(const Options &options, QString *error);
    // A write failed and the capture stopped.
    bool stopped() const { return capture && capture->stopped(); }

private:
    std::unique_ptr<krelt::tools::LineCapture> capture;  // made only for --capture
    std::unique_ptr<krelt::tools::DriverFramesTap> tap;  // gone before the capture it fills
};

}  // namespace krelt::cli
