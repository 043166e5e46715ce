// SPDX-License-Identifier: Apache-2.0
// krelt's exit codes, as its manual page lists them.
#pragma once

namespace krelt::cli {

enum ExitCode {
    ExitOk = 0,
    ExitRequestFailed = 1,
    ExitUsage = 2,
    ExitNoLink = 3,
    ExitNoAnswer = 4,
    ExitCaptureStopped = 5,  // the run ended as 0 or 1 would say, but the capture file could not be written to the end
    ExitInterrupted = 130,   // as a shell reports a program that SIGINT ended
    ExitOutputClosed = 141,  // standard output was a pipe its reader closed, as a shell reports SIGPIPE
};

}  // namespace krelt::cli
