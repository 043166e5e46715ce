// SPDX-License-Identifier: Apache-2.0
// The gateway's payloads, JSON in UTF-8:
//   a value:  {"value": 21.5, "unit": "°C", "time": "2026-12-30T14:05:01.250Z", "quality": "good", "status": 0,
//             "status_hex": "0x0000"}
//             ("unit" only when the tag has one; "value" null when there is no good value yet; a
//             float that is nan or infinite as the text krelt prints, "nan", "inf" or "-inf")
//   a result: {"ok": true} or {"ok": false, "error": "..."}, with the write's "id" when it had one,
//             and {"ok": true, "stored": 21.4} when the tag could not hold the value asked for and
//             the write stored the nearest it holds
// and what a write's payload holds: a plain value ("21.5", "true", "on and off") or
// {"value": ..., "id": ...}, the id a string or a number the result echoes.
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
// At most `max_chars` characters of `text`: a longer one cut, "..." and its length after it.
QString cut_text(const QString &text, int max_chars);
// A value as JSON: true/false, a number, a string ("nan", "inf", "-inf" for such a float), or null.
QByteArray json_value(const tags::Tag &tag, const QVariant &value);
// "2026-12-30T14:05:01.250Z"
QByteArray time_text(const QDateTime &utc);

QByteArray value_payload(const tags::Tag &tag, const QVariant &value, const QDateTime &time, Quality quality,
                         int status);
// `id`: the JSON text of the write's "id", or empty. The error is cut to max_error_chars.
// `stored`: the JSON text of the value a write stored when it rounded the value asked for.
QByteArray result_payload(bool ok, const QString &error = QString(), const QByteArray &id = QByteArray(),
                          const QByteArray &stored = QByteArray());
constexpr int max_error_chars = 300;

// A write's payload bigger than this is refused unread.
constexpr int max_write_payload_bytes = 4096;
// The JSON text of a write's "id" (a string cut to max_id_chars, or a number), empty when the
// payload is no JSON object or has none; `error` says why an "id" cannot be echoed.
QByteArray write_id(const QByteArray &payload, QString *error);
constexpr int max_id_chars = 128;

// The value a write's payload gives `tag`, or no value and the reason. A JSON object needs its
// "value"; a JSON number or bool in it must suit the tag's type, a JSON string goes to a string
// tag; anything else is read as the plain text of a value (parse_value_text).
std::optional<QVariant> write_value(const tags::Tag &tag, const QByteArray &payload, QString *error);

}  // namespace krelt::gateway
