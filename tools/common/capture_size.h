// SPDX-License-Identifier: Apache-2.0
// The value of --capture-size MB, read alike by krelt and krelt-sim.
#pragma once

#include <QString>

#include <cmath>

namespace krelt::tools {

// Megabytes above 0 (fractions such as 0.5 are fine), at most a million: "inf", "nan" and sizes a
// byte count cannot hold are refused.
inline bool parse_capture_size_mb(const QString &text, double *megabytes)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 1e6)
        return false;
    *megabytes = value;
    return true;
}

}  // namespace krelt::tools
