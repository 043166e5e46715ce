// SPDX-License-Identifier: Apache-2.0
// Register files as `krelt write --from` and `krelt-sim --load` read them: the input as a file,
// and each of its lines alone. A line taken names a station 0..255, a prefix of the register
// table and an address a point of it can start at, and one value per value written; the file
// reader takes the same entries from the same lines, and a file it refuses is refused with
// "FILE:LINE: reason" in one line of printing characters.
#include "fuzz/fuzz_input.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "tools/common/register_file.h"

#include <sys/mman.h>
#include <unistd.h>

FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

bool prints(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

// The input as a file of its own, with no name on any disk.
QString file_holding(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("register-file", 0);
    fuzz::expect(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size));
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QList<tools::RegisterEntry> each_line;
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
        each_line.append(*entry);
    }

    const QString path = file_holding(data, size);
    QList<tools::RegisterEntry> read;
    QString error;
    if (!tools::read_register_file(path, &read, &error)) {
        fuzz::expect(error.startsWith(path + QLatin1Char(':')) && prints(error));
        return 0;
    }
    // Taken whole: every line's entry, in order (the file reader trims each line first).
    fuzz::expect(read.size() == each_line.size());
    for (int k = 0; k < read.size(); ++k) {
        fuzz::expect(read[k].station == each_line[k].station && read[k].type == each_line[k].type);
        fuzz::expect(read[k].addr == each_line[k].addr && read[k].values == each_line[k].values);
    }
    return 0;
}
