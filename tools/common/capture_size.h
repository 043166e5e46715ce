// SPDX-License-Identifier: Apache-2.0
// The value of --capture-size MB, read alike by krelt, krelt-sim and krelt-gateway.
#pragma once

#include <QString>

#include <cmath>

namespace krelt::tools {

// --capture-size MB: megabytes of 1,000,000 bytes.
constexpr qint64 capture_megabyte = 1000000;

// Megabytes of at least one byte (fractions such as 0.5 are fine), at most a million: "inf", "nan",
// sizes below one byte (which would mean no limit) and sizes a byte count cannot hold are refused.
inline bool parse_capture_size_mb(const QString &text, double *megabytes)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value * double(capture_megabyte) < 1 || value > 1e6)
        return false;
    *megabytes = value;
    return true;
}

}  // namespace krelt::tools
