// SPDX-License-Identifier: Apache-2.0
// Where the documents of a YAML text begin, found from the parser's events without building them.
#pragma once

#include <string>

namespace krelt::tags {

struct YamlDocuments
{
    int count = 0;         // documents seen, two at the most: a tag map is one
    int second_line = -1;  // 0-based line where the second one begins, if any
    int stuck_line = -1;   // 0-based line of a ',' the parser cannot get past, if any
};

// Throws what yaml-cpp's parser throws (YAML::Exception, YAML::DeepRecursion).
YamlDocuments find_yaml_documents(const std::string &yaml);

}  // namespace krelt::tags
