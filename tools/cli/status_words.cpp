// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/status_words.h"

#include "framework/status.h"

namespace krelt::cli {

// Turns a status into a sentence in three stages: the switch words the statuses that need the
// user's own numbers or a hint, then PLC error codes are worded from their offset, and the rest
// takes the library's status_text(). A status named in the switch never reaches the later stages.
QString status_words(int status, int timeout_ms, int attempts)
{
    using namespace krelt;
    switch (status) {
    case StatusReplyTimeout: {
        QString words = QStringLiteral("no complete reply within %1 ms").arg(timeout_ms);
        // A single attempt is left unsaid; with 3 attempts and 200 ms it reads "within 200 ms in
        // each of 3 attempts".
        if (attempts > 1)
            words += QStringLiteral(" in each of %1 attempts").arg(attempts);
        return words;
    }
    case StatusReplyRefused:
        return QStringLiteral("the PLC refused the request, or its reply failed the checks "
                              "(station, command, error code, sum check)");
    case StatusUnitNotListed: return QStringLiteral("the unit is not in the host's unit list (--units)");
    case StatusMixedReplyMismatch:
        return QStringLiteral("the reply does not answer this request (start, station or command differ)");
    case StatusRequestNotFramed: return QStringLiteral("the request cannot be put in a frame; nothing was sent");
    case StatusOfflineRefused: return QStringLiteral("the offline register memory has no such area or address");
    case StatusMixedPlcErrorUnknown: return QStringLiteral("the PLC refused the request with an unknown error code");
    default: break;
    }
    // The PLC's code is the distance from the base, shown in upper-case hex: base + 26 reads
    // "error code 1A".
    if (is_mixed_plc_error(status))
        return QStringLiteral("the PLC refused the request with error code %1")
            .arg(QString::number(status - StatusMixedPlcErrorBase, 16).toUpper());
    return QString::fromLatin1(status_text(status));
}

}  // namespace krelt::cli
