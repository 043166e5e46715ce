// SPDX-License-Identifier: Apache-2.0
// How an argument the user typed is echoed in an error line: whole when short, cut when it would
// drown the message (an address pasted by mistake can be a page long), with the characters that
// do not print escaped.
#pragma once

#include "tools/common/printable_text.h"

#include <QString>

namespace krelt::cli {

constexpr int longest_argument_shown = 40;

inline QString shown_argument(const QString &text)
{
    using krelt::tools::printable_text;
    if (text.size() <= longest_argument_shown)
        return printable_text(text);
    return QStringLiteral("%1... (%2 characters)")
        .arg(printable_text(text.left(longest_argument_shown - 8)))
        .arg(text.size());
}

}  // namespace krelt::cli
