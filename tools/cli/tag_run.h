// SPDX-License-Identifier: Apache-2.0
// krelt with tags: check and plan a tag map, or read, poll, watch and write its tags (or the
// values of --type) on their links. Returns krelt's exit code.
#pragma once

#include "tools/cli/command_line.h"

namespace krelt::cli {

int run_tag_job(const Options &options);

}  // namespace krelt::cli
