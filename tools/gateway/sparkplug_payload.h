// SPDX-License-Identifier: Apache-2.0
// The Sparkplug B metric of a tag: its datatype, its value as the schema holds it, its properties
// (the unit, the quality) and its alias; and the value a command's metric carries, as a write's
// JSON text.
//
// Datatypes: bool Boolean; int16 Int16, uint16 UInt16, int32 Int32, uint32 UInt32, int64 Int64,
// uint64 UInt64; float32 Float, float64 Double; bcd16 UInt16 and bcd32 UInt32 (the decimal number
// they hold); string String; any scaled tag Double. An array (count > 1) has the array datatype of
// its element's type (Int16Array, ..., BooleanArray, StringArray), packed in bytes_value as
// Sparkplug 3.0 packs them: numbers little-endian; booleans as a UInt32 count, little-endian, then
// their bits, the first value in the most significant bit; strings each ended by a NUL.
// Int8/Int16/Int32 are held in int_value as 32-bit two's complement, UInt8/UInt16 in int_value,
// UInt32, Int64 and UInt64 in long_value, as the Sparkplug B hosts read them.
#pragma once

#include "tags/tag.h"
#include "tools/gateway/sparkplug_b.pb.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace krelt::gateway::sparkplug {

namespace pb = org::eclipse::tahu::protobuf;
using Metric = pb::Payload::Metric;

// The "Quality" property (Int32) of a metric: good, a read that failed, a value not read in time.
constexpr int quality_good = 192;
constexpr int quality_bad = 0;
constexpr int quality_stale = 500;
constexpr char quality_property[] = "Quality";
constexpr char unit_property[] = "engUnit";  // String: the tag's unit

pb::DataType datatype_of(const tags::Tag &tag);
// Sets the metric's datatype and value: is_null when `value` is not valid (no good value yet).
void set_value(Metric &metric, const tags::Tag &tag, const QVariant &value);
void add_property(Metric &metric, const char *key, int int32_value);
void add_property(Metric &metric, const char *key, const QString &string_value);

// A tag's alias: the 32-bit FNV-1a hash of "STATION/TAG" in UTF-8 (0 taken as 1), the same across
// restarts and reloads; the sink moves one that two tags share to the next free number.
quint64 name_alias(const QString &station, const QString &tag);

// The value a command's metric carries, as the JSON text a write of `tag` takes; none, and why,
// when the metric holds no value or one of a datatype the gateway does not take.
std::optional<QByteArray> command_json(const Metric &metric, const tags::Tag &tag, QString *why);

// A payload's milliseconds since the epoch.
quint64 epoch_ms(const QDateTime &time);

}  // namespace krelt::gateway::sparkplug
