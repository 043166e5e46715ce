// SPDX-License-Identifier: Apache-2.0
// Tags without a tag map, for a quick look on site: "read R103 2 --type float32" reads the points
// named as values of the type, "write R103 --type float32 21.5" writes them.
#pragma once

#include "tools/cli/tag_job.h"

namespace krelt::cli {

// The job of a read, watch or write of typed values on the command line's link and station:
// one tag per value, named by its address. False with a one-line reason.
bool build_typed_job(const OptionsRead &read, const QList<QStringList> &command_words, TagJob &job, QString *error);

}  // namespace krelt::cli
