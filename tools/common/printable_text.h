// SPDX-License-Identifier: Apache-2.0
// Text from a file or a command line, as an error line may show it: characters that do not print
// (a NUL byte, a terminal's escape sequence, a tab) written as \xHH or \u{HHHH}, so that the line
// is neither cut short nor able to act on the terminal.
#pragma once

#include <QString>

namespace krelt::tools {

inline QString printable_text(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            shown += QStringLiteral("\\\\");
        else if (c.isPrint())
            shown += c;
        else if (c.unicode() < 0x100)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u{%1}").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

}  // namespace krelt::tools
