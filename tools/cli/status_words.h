// SPDX-License-Identifier: Apache-2.0
// What a SigResponse status means, in words a user of the tool understands.
#pragma once

#include "tools/common/status_hex.h"

#include <QString>

namespace krelt::cli {

// "no complete reply within 200 ms", "the PLC refused the request with error code 4", ...
// timeout_ms and attempts fill in the numbers the user chose.
QString status_words(int status, int timeout_ms, int attempts);

using krelt::tools::status_hex;  // "0x400A0002"

}  // namespace krelt::cli
