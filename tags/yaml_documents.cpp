// SPDX-License-Identifier: Apache-2.0
#include "tags/yaml_documents.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace krelt::tags {

namespace {

class DocumentStarts : public YAML::EventHandler
{
public:
    std::vector<YAML::Mark> starts;

    void OnDocumentStart(const YAML::Mark &mark) override { starts.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark &, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t, const std::string &) override {}
    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

}  // namespace

YamlDocuments find_yaml_documents(const std::string &yaml)
{
    std::istringstream stream(yaml);
    YAML::Parser parser(stream);
    DocumentStarts documents;
    // A ',' outside [ ] and { } is never consumed: the parser starts an empty document at it
    // again and again, without end (yaml-cpp's LoadAll takes them all, gigabytes in seconds).
    // A document that begins where the one before it began is that ','.
    while (documents.starts.size() < 3 && parser.HandleNextDocument(documents)) {
        const size_t n = documents.starts.size();
        if (n >= 2 && documents.starts[n - 1].pos == documents.starts[n - 2].pos)
            return YamlDocuments{int(n), -1, documents.starts[n - 1].line};
    }
    YamlDocuments found;
    found.count = int(std::min<size_t>(documents.starts.size(), 2));
    if (documents.starts.size() >= 2)
        found.second_line = documents.starts[1].line;
    return found;
}

}  // namespace krelt::tags
