// SPDX-License-Identifier: Apache-2.0
// What a broker hands the gateway on a /set topic, against the tags of a small map: a payload
// the gateway takes becomes a write of the tag's own points and nothing else, of a value the
// tag holds (read back from the written data, it is the value asked for within the tag's step).
#include "fuzz/fuzz_input.h"
#include "fuzz/tag_round_trip.h"
#include "tags/tag_map_reader.h"
#include "tags/tag_value.h"
#include "tools/gateway/payloads.h"

#include <vector>

FUZZ_QUIET_MESSAGES

using namespace krelt;
using namespace krelt::tags;

namespace {

// Every type, both word orders, scaled and unscaled, on every kind of point that takes a write.
const char map_text[] = R"(links:
  - name: line
    tcp: 127.0.0.1:5020
    stations:
      - station: 1
        name: plc
        tags:
          - {name: flag, address: Y3, type: bool, access: read-write}
          - {name: word, address: R10, type: uint16, access: read-write}
          - {name: signed, address: D20, type: int16, access: read-write}
          - {name: scaled, address: R30, type: int16, scale: 0.1, offset: -5, access: read-write}
          - {name: long, address: R40, type: int32, word_order: high-first, access: read-write}
          - {name: ulong, address: DRC200, type: uint32, access: read-write}
          - {name: real, address: R50, type: float32, access: read-write}
          - {name: realscaled, address: DRC210, type: float32, scale: 2.5, offset: 1, access: read-write}
          - {name: bcd, address: R60, type: bcd16, access: read-write}
          - {name: bcdlong, address: R70, type: bcd32, access: read-write}
          - {name: text, address: R80, type: string, length: 6, access: read-write}
          - {name: outputs, address: WY0, type: uint16, access: read-write}
          - {name: readonly, address: R90, type: uint16}
)";

const std::vector<Tag> &tags_of_map()
{
    static const std::vector<Tag> tags = [] {
        const TagMapResult result = parse_tag_map(QByteArray(map_text), QStringLiteral("fuzz.yaml"));
        fuzz::expect(result.map.has_value());
        return result.map->links.front().stations.front().tags;
    }();
    return tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const std::vector<Tag> &tags = tags_of_map();
    const Tag &tag = tags[in.byte() % tags.size()];
    const QByteArray payload = in.rest();

    QString error;
    const std::optional<QVariant> value = gateway::write_value(tag, payload, &error);
    if (!value) {
        fuzz::expect(!error.isEmpty());
        return 0;
    }
    const std::optional<HostRequest> request = write_request(tag, *value, &error);
    if (!request) {
        fuzz::expect(!error.isEmpty());
        return 0;
    }
    fuzz::expect(tag.writable);
    fuzz::expect_written_back(tag, *value, *request);
    return 0;
}
