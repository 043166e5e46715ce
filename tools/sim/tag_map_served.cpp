// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/tag_map_served.h"

#include "tags/tag_map_reader.h"
#include "tools/common/tool_sections.h"
#include "tools/sim/tag_values.h"

namespace krelt::sim {

using namespace krelt::tags;

namespace {

// The map's one link in place of the assumed --tcp 127.0.0.1:0.
bool take_link(const TagMap &map, Options &options, QString *error)
{
    // A map with no link is turned away here too, which front() below depends on.
    if (map.links.size() != 1) {
        *error =
            QStringLiteral("%1 has %2 links: serve one with --tcp or --serial").arg(map.file).arg(map.links.size());
        return false;
    }
    const Link &link = map.links.front();
    if (link.tcp) {
        // QHostAddress parses numeric addresses and looks up no names, so localhost has to be
        // translated first.
        QString host = link.tcp->host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : link.tcp->host;
        if (!options.tcp_host.setAddress(host)) {
            *error = QStringLiteral("%1: link %2: krelt-sim listens on an IP address, not on %3")
                         .arg(map.file, link.name, link.tcp->host);
            return false;
        }
        options.tcp_port = link.tcp->port;
        return true;
    }
    // A link without tcp is taken to be serial: the dereference below needs link.serial to be set.
    options.tcp = false;
    options.serial = true;
    options.serial_settings = *link.serial;
    return true;
}

}  // namespace

std::optional<TagMap> serve_tag_map(Options &options, QStringList *errors)
{
    TagMapResult result = read_tag_map(options.tags_file, krelt::tools::tag_map_tool_sections());
    if (!result.map) {
        *errors = result.errors;
        return std::nullopt;
    }
    QString error;
    // With a link already chosen, the map's links are not looked at, so a map with several can
    // still be served.
    if (options.link_assumed && !take_link(*result.map, options, &error)) {
        *errors = QStringList{error};
        return std::nullopt;
    }
    // Stations already in the options stay, and the map's are added from all its links, whichever
    // one is served.
    options.stations.unite(TagValues::stations(*result.map));
    return result.map;
}

}  // namespace krelt::sim
