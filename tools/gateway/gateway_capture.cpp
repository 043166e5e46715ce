// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/gateway_capture.h"

namespace krelt::gateway {

bool GatewayCapture::open(const QString &file, double size_mb, const tags::TagMap &map, QString *error)
{
    if (!capture.open(file, qint64(size_mb * tools::capture_megabyte), error))
        return false;
    tap = std::make_unique<tools::DriverFramesTap>(capture, false);
    add_links(map);
    return true;
}

void GatewayCapture::add_links(const tags::TagMap &map)
{
    if (!tap)
        return;
    // Each link's driver is created with the link's name (link_connection.cpp), and its packets carry it.
    for (const tags::Link &link : map.links)
        tap->add_driver(link.name, link.serial ? tools::LinkKind::Serial : tools::LinkKind::Tcp, link.name);
}

}  // namespace krelt::gateway
