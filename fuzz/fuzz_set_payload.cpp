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
          - {name: huge, address: R100, type: int64, access: read-write}
          - {name: uhuge, address: R110, type: uint64, word_order: high-first, access: read-write}
          - {name: double, address: DRC220, type: float64, scale: 0.5, access: read-write}
          - {name: swapped, address: R120, type: float32, byte_order: low-first, access: read-write}
          - {name: array, address: R130, type: int16, count: 3, access: read-write}
          - {name: half, address: DR140, type: uint16}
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

// A value taken becomes a write of the tag's own points, or is refused with a reason.
template <typename Parse>
void check_write(const Tag &tag, Parse parse)
{
    QString error;
    const std::optional<QVariant> value = parse(&error);
    if (!value) {
        fuzz::expect(!error.isEmpty());
        return;
    }
    const std::optional<HostRequest> request = write_request(tag, *value, &error);
    if (!request) {
        fuzz::expect(!error.isEmpty());
        return;
    }
    fuzz::expect(tag.writable);
    if (tag.count > 1) {  // an array's values, each read back in its own place
        fuzz::expect(request->addr == tag.where.addr && request->len == tag.where.raw_bytes());
        const QVariantList asked = value->toList();
        fuzz::expect(asked.size() == tag.count);
        const int bytes = tag.where.raw_bytes() / tag.count;
        for (int k = 0; k < tag.count; ++k) {
            const Tag one = element_of(tag, k);
            HostRequest part = *request;
            part.addr = one.where.addr;
            part.type_count = one.where.points;
            part.len = bytes;
            part.data = request->data.mid(k * bytes, bytes);
            fuzz::expect_written_back(one, asked.at(k), part);
        }
        return;
    }
    fuzz::expect_written_back(tag, *value, *request);
    const Reading back = decode_value(tag, request->data);
    fuzz::expect(tag.type == ValueType::String || !value_text(tag, back.value).isEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const std::vector<Tag> &tags = tags_of_map();
    const Tag &tag = tags[in.byte() % tags.size()];
    const QByteArray payload = in.rest();

    // Taken from the broker as JSON or text, and the same bytes as krelt takes a typed write value.
    check_write(tag, [&](QString *error) { return gateway::write_value(tag, payload, error); });
    check_write(tag, [&](QString *error) { return parse_value_text(tag, QString::fromUtf8(payload), error); });
    return 0;
}
