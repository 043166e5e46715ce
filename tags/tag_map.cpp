// SPDX-License-Identifier: Apache-2.0
#include "tags/tag_map.h"

namespace krelt::tags {

// Makes and looks up the names of tags: find_tag builds full_name for the tags one after another,
// in map order, and returns the indices of the first exact, case-sensitive match, or no value when
// none fits.
QString full_name(const Station &station, const Tag &tag)
{
    return station.name + QLatin1Char('/') + tag.name;
}

std::optional<TagRef> find_tag(const TagMap &map, const QString &name)
{
    for (size_t l = 0; l < map.links.size(); ++l) {
        const Link &link = map.links[l];
        for (size_t s = 0; s < link.stations.size(); ++s) {
            const Station &station = link.stations[s];
            for (size_t t = 0; t < station.tags.size(); ++t) {
                if (full_name(station, station.tags[t]) == name)
                    return TagRef{int(l), int(s), int(t)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace krelt::tags
