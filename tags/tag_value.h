// SPDX-License-Identifier: Apache-2.0
// A tag's value: decoded from the bytes a read answers, parsed from what a user writes, turned
// into the request that writes it, and shown.
//
// Values are QVariants: bool for bool; qint64 for integers and BCD (quint64 for a uint64 above
// the int64s); double for floats and for any scaled tag (raw * scale + offset); QString for
// strings.
#pragma once

#include "tags/host_request.h"
#include "tags/tag.h"

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <utility>

namespace krelt::tags {

struct Reading
{
    QVariant value;  // invalid unless status is 0
    int status = 0;  // 0, a driver status, or a TagStatus
};

// The value of `tag` from the data of its points as a read answers them: where.raw_bytes()
// bytes, each point least significant byte first (one byte a bit, two bytes a 16-bit point,
// four a DRC register).
Reading decode_value(const Tag &tag, const QByteArray &raw);

// A value as a user writes it for `tag`: a bool takes 0, 1, true or false; numbers are decimal
// (with a fraction or exponent where the tag takes one; nan, inf and -inf for floats; a number
// beyond a double's range, 1e400, is refused) or 0x hexadecimal, up to 8 digits (16 for a
// 64-bit type), which on an unscaled signed integer may give the raw bits (0xFFFF is -1 for an
// int16); a string is plain or in double or single quotes. No value and a reason when it does
// not parse; the range is checked by write_request.
std::optional<QVariant> parse_value_text(const Tag &tag, const QString &text, QString *error);

// The request that writes `value` to a tag writable_tag() let through: refused (no value, a
// reason) for a value of another kind, a fraction on an unscaled integer, or a value whose raw
// value lies outside the raw type's range. A scaled value is turned back, (value - offset) /
// scale, and rounded to the nearest raw value; a string shorter than its length is padded with
// NULs.
std::optional<HostRequest> write_request(const WritableTag &writable, const QVariant &value, QString *error);
// The same for any tag, named by its own name in a refusal from writable_tag().
std::optional<HostRequest> write_request(const Tag &tag, const QVariant &value, QString *error);

// The value a write of `request` stores in the tag, when the tag cannot hold `asked` as it is
// and the write rounds it: 10.5 for 10.25 on a tag whose steps are 0.5. No value when the tag
// holds `asked` (as value_text shows it).
std::optional<QVariant> stored_value(const Tag &tag, const QVariant &asked, const HostRequest &request);

// The data of the tag's points that hold `value`, least significant byte of each point first,
// whoever may write them: what write_request sends, and what a simulated PLC's program stores.
// Refused, with a reason, as write_request refuses a value.
std::optional<QByteArray> value_data(const Tag &tag, const QVariant &value, QString *error);

// The lowest and highest value a numeric tag holds: its raw type's range, scaled (floats:
// the largest finite ones); {0, 1} for a bool, {0, 0} for a string.
std::pair<double, double> value_range(const Tag &tag);

// The value in words: "21.5", "-3", "1" or "0" for a bool, "nan", the string itself.
QString value_text(const Tag &tag, const QVariant &value);

}  // namespace krelt::tags
