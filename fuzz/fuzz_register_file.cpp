// SPDX-License-Identifier: Apache-2.0
// Register files, line by line, as `krelt write --from` and `krelt-sim --load` read them. A line
// taken names a station 0..255, a prefix of the register table and an address a point of it
// can start at, and one value per value written; a line refused says why.
#include "fuzz/fuzz_input.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "tools/common/register_file.h"

FUZZ_QUIET_MESSAGES

using namespace krelt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        std::optional<tools::RegisterEntry> entry;
        QString error;
        if (!tools::parse_register_line(line, &entry, &error)) {
            fuzz::expect(!error.isEmpty() && !error.contains(QLatin1Char('\n')));
            continue;
        }
        if (!entry)
            continue;
        fuzz::expect(is_station(entry->station));
        fuzz::expect(entry->type && entry->type == find_register_type(entry->prefix));
        fuzz::expect(entry->addr >= 0);
        fuzz::expect(!entry->values.isEmpty() && entry->values.size() == entry->value_texts.size());
    }
    return 0;
}
