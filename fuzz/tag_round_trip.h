// SPDX-License-Identifier: Apache-2.0
// A value written to a tag and read back from the data the write sends: the write names the
// tag's own points and nothing beside them, and what it stores is the value asked for within
// the tag's step (a float32 within its precision), inside the tag's range.
#pragma once

#include "fuzz/fuzz_input.h"
#include "tags/tag_value.h"

#include <cmath>

namespace fuzz {

// How far a value read back may lie from the value written: half a raw step, or what a float32
// loses.
inline double tolerance(const krelt::tags::Tag &tag, double value)
{
    if (tag.type == krelt::tags::ValueType::Float32)
        return (std::fabs(value) + std::fabs(tag.offset)) * 1e-6 + std::fabs(tag.scale) * 1e-44;
    return std::fabs(tag.scale) / 2 * (1 + 1e-9) + std::fabs(value) * 1e-12;
}

inline void expect_written_back(const krelt::tags::Tag &tag, const QVariant &asked,
                                const krelt::tags::HostRequest &request)
{
    using namespace krelt::tags;
    expect(request.type == tag.where.prefix());
    expect(request.addr == tag.where.addr);
    expect(request.type_count == tag.where.points);
    expect(request.len == tag.where.raw_bytes() && request.data.size() == request.len);

    const Reading back = decode_value(tag, request.data);
    expect(back.status == 0);
    if (tag.type == ValueType::Bool) {
        expect(back.value.toBool() == asked.toBool());
        return;
    }
    if (tag.type == ValueType::String) {
        const QString stored = back.value.toString();
        expect(stored.isEmpty() || asked.toString().startsWith(stored));
        return;
    }
    const double want = asked.toDouble();
    const double got = back.value.toDouble();
    if (std::isnan(want)) {
        expect(std::isnan(got));
        return;
    }
    if (std::isinf(want)) {
        expect(got == want);
        return;
    }
    const auto [low, high] = value_range(tag);
    expect(got >= low - tolerance(tag, low) && got <= high + tolerance(tag, high));
    expect(std::fabs(got - want) <= tolerance(tag, want));
}

// Writes `value` to `tag` (as if writable) and checks it reads back; false when refused.
inline bool expect_round_trip(krelt::tags::Tag tag, const QVariant &value)
{
    tag.writable = true;
    QString error;
    const std::optional<krelt::tags::HostRequest> request = krelt::tags::write_request(tag, value, &error);
    if (!request) {
        expect(!error.isEmpty());
        return false;
    }
    expect_written_back(tag, value, *request);
    return true;
}

}  // namespace fuzz
