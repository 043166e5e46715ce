// SPDX-License-Identifier: Apache-2.0
// Reads a tag map from YAML. Every mistake is one line "FILE:LINE: reason"; a map with any
// mistake is not returned, so that nothing runs on half a file.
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
//
// Tag keys: name, address, type, unit, scale, offset, word_order, byte_order, length, access,
// group, deadband, sim (a start value, or one of ramp: {from, to, period_ms},
// counter: {step, period_ms}, random: {min, max, period_ms}).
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

// Reads the file at `path`; errors name it as given.
TagMapResult read_tag_map(const QString &path);
// Reads YAML text; errors name `file_name`.
TagMapResult parse_tag_map(const QByteArray &yaml, const QString &file_name);

}  // namespace krelt::tags
