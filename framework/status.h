// SPDX-License-Identifier: Apache-2.0
// Status codes carried by SigResponse: the one table of them. 0 is success.
#pragma once

namespace krelt {

enum Status : int {
    StatusOk = 0,
    // A braced unit name that the host's non-empty unit list no longer holds.
    StatusUnitNotListed = 0x2002,
    // Mixed read: reply does not start with 0x02, or station/command differ.
    StatusMixedReplyMismatch = 0x20010001,
    // The request cannot be framed (no item, station or address out of its
    // field, write data shorter than its items); nothing is sent.
    StatusRequestNotFramed = 0x20010002,
    // Mixed read: reply shorter than 10 bytes or than its groups' data.
    StatusMixedReplyTooShort = 0x20010003,
    // Single-area reply refused: start, station, command echo, error code, sum check,
    // or the end character not right after the sum check (a reply of another length).
    StatusReplyRefused = 0x20010004,
    // Mixed read: wrong sum check, or the end character not right after it.
    StatusMixedReplyChecksum = 0x20010005,
    // Offline: no such area in the station image, misaligned word address, or out of bounds.
    StatusOfflineRefused = 0x20010006,
    // Mixed read: the PLC's error code is the hex digit n (1..15): 0x200A0000 + n.
    StatusMixedPlcErrorBase = 0x200A0000,
    // Mixed read: the PLC's error code is not a hex digit.
    StatusMixedPlcErrorUnknown = 0x200A00FF,
    // No complete reply within reply_timeout_ms.
    StatusReplyTimeout = 0x400A0002,
    // An exchange was entered while link_state was neither idle nor awaiting reply.
    StatusLinkBusy = 0x400CFFFF,
};

constexpr bool is_mixed_plc_error(int status)
{
    return (status > StatusMixedPlcErrorBase && status <= StatusMixedPlcErrorBase + 0xF)
           || status == StatusMixedPlcErrorUnknown;
}

// A short description in words, for tools and logs of hosts (the driver itself
// never sends text to the host).
constexpr const char *status_text(int status)
{
    switch (status) {
    case StatusOk: return "success";
    case StatusUnitNotListed: return "the unit is no longer in the host's unit list";
    case StatusMixedReplyMismatch: return "the reply does not answer this request (start, station or command)";
    case StatusRequestNotFramed: return "request refused: it cannot be framed";
    case StatusMixedReplyTooShort: return "the reply is too short";
    case StatusReplyRefused: return "the PLC refused the request, or its reply failed the checks";
    case StatusMixedReplyChecksum: return "the reply's sum check is wrong";
    case StatusOfflineRefused: return "the offline memory cannot serve this area or address";
    case StatusMixedPlcErrorUnknown: return "the PLC answered with an unknown error code";
    case StatusReplyTimeout: return "no complete reply within the reply timeout";
    case StatusLinkBusy: return "the link was busy with another exchange";
    default: break;
    }
    if (is_mixed_plc_error(status))
        return "the PLC refused the request (error code in the status's last digit)";
    return "unknown status";
}

}  // namespace krelt
