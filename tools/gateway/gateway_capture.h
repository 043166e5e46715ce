// SPDX-License-Identifier: Apache-2.0
// krelt-gateway --capture FILE: a pcap capture of every link of the tag map, filled from the frame
// trace of each link's driver (named after its link), from all the link threads at once. Opened
// before any driver exists, as a serial driver sends its probe frame while it is created.
#pragma once

#include "tags/tag_map.h"
#include "tools/common/driver_frames_tap.h"
#include "tools/common/line_capture.h"

#include <memory>

namespace krelt::gateway {

class GatewayCapture
{
public:
    // `size_mb` 0 for no limit. False with the reason in `error`.
    bool open(const QString &file, double size_mb, const tags::TagMap &map, QString *error);
    // The links of `map` (a map a reload brings), before their drivers exist; none when not open.
    void add_links(const tags::TagMap &map);
    // A write failed and the capture stopped.
    bool stopped() const { return capture.stopped(); }

private:
    tools::LineCapture capture;
    std::unique_ptr<tools::DriverFramesTap> tap;  // gone before the capture it fills
};

}  // namespace krelt::gateway
