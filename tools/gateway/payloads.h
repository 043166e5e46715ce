// SPDX-License-Identifier: Apache-2.0
// The gateway's payloads, JSON in UTF-8:
//   a value:  {"value": 21.5, "unit": "°C", "time": "2026-12-30T14:05:01.250Z", "quality": "good", "status": 0,
//             "status_hex": "0x0000"}
//             ("unit" only when the tag has one; "value" null when there is no good value yet, and for
//             a float that is nan or infinite)
//   a result: {"ok": true} or {"ok": false, "error": "..."}
// and what a write's payload holds: a plain value ("21.5", "true", "on and off") or {"value": ...}.
#pragma once

#include "tags/tag.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <optional>

namespace krelt::gateway {

enum class Quality { Good, Bad, Stale };
const char *quality_name(Quality quality);

// The text of a JSON string, quotes included.
QByteArray json_string(const QString &text);
// A value as JSON: true/false, a number, a string, or null.
QByteArray json_value(const tags::Tag &tag, const QVariant &value);
// "2026-12-30T14:05:01.250Z"
QByteArray time_text(const QDateTime &utc);

QByteArray value_payload(const tags::Tag &tag, const QVariant &value, const QDateTime &time, Quality quality,
                         int status);
QByteArray result_payload(bool ok, const QString &error = QString());

// The value a write's payload gives `tag`, or no value and the reason. A JSON object needs its
// "value"; a JSON number or bool in it must suit the tag's type, a JSON string goes to a string
// tag; anything else is read as the plain text of a value (parse_value_text).
std::optional<QVariant> write_value(const tags::Tag &tag, const QByteArray &payload, QString *error);

}  // namespace krelt::gateway
