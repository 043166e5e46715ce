// SPDX-License-Identifier: Apache-2.0
// Reads a tag map from YAML. Every mistake is one line "FILE:LINE: reason" (the first 20, then
// "FILE: and N more mistakes"; what does not print is escaped, \x1b); a map with any mistake is
// not returned, so that nothing runs on half a file. The file is one YAML document; a mapping
// may take keys from others with YAML's merge key, `<<: *anchor` (or a list of them).
//
//   groups:                       # poll groups: name -> period in ms (default: "default", 1000)
//     fast: 250
//   links:
//     - name: line1
//       tcp: 127.0.0.1:5020       # or serial: DEVICE with baud, data_bits, parity, stop_bits
//       timeout_ms: 300           # reply_timeout_ms (1000), retry_count (0), send_delay_ms (0)
//       retries: 1
//       delay_ms: 0
//       stations:
//         - station: 1
//           name: boiler
//           max_points: 64        # default_max_points when left out; at most 255
//           tags:
//             - {name: temperature, address: DRC200, type: float32, unit: "°C", group: fast}
//   mqtt: {...}                   # the gateway's, kept as written
//   metrics: {...}                # the gateway's too
//
// Tag keys: name, address, type, unit, scale, offset, word_order, byte_order, length, count
// (an array of that many values, one after another), access, group, deadband, sim (a start value, or one of ramp:
// {from, to, period_ms}, counter: {step, period_ms}, random: {min, max, period_ms}).
#pragma once

#include "tags/tag_map.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace krelt::tags {

struct TagMapResult
{
    std::optional<TagMap> map;  // set when errors is empty
    QStringList errors;         // "FILE:LINE: reason", in file order
    // The file was read and is YAML: its other sections (mqtt) may be read from it too. When it
    // is not, `errors` has the one line that says so.
    bool yaml = false;
};

// The largest tag map read: a plant's map is far smaller.
constexpr qint64 max_tag_map_bytes = qint64(16) << 20;

// Reads the file at `path`; errors name it as given. A regular file larger than
// max_tag_map_bytes is refused before it is read, a pipe (a FIFO, bash's <(...)) once it gives
// more; anything else, such as a terminal or /dev/zero, is refused unread.
TagMapResult read_tag_map(const QString &path);
// Reads YAML text; errors name `file_name`.
TagMapResult parse_tag_map(const QByteArray &yaml, const QString &file_name);

}  // namespace krelt::tags
