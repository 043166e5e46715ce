// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/host_capture.h"

namespace krelt::cli {

bool HostCapture::open(const Options &options, QString *error)
{
    if (options.capture_file.isEmpty())
        return true;
    const qint64 limit = qint64(options.capture_size_mb * krelt::tools::capture_megabyte);
    capture = std::make_unique<krelt::tools::LineCapture>();
    if (!capture->open(options.capture_file, limit, error))
        return false;
    tap = std::make_unique<krelt::tools::DriverFramesTap>(*capture, options.trace);
    const krelt::tools::LinkKind kind =
        options.link == LinkKind::Serial ? krelt::tools::LinkKind::Serial : krelt::tools::LinkKind::Tcp;
    tap->add_driver(QLatin1String(driver_name), kind, options.link_name());
    return true;
}

}  // namespace krelt::cli
