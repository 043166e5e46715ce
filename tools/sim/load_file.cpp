// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/load_file.h"

namespace krelt::sim {

bool apply_entry(const krelt::tools::RegisterEntry &entry, Memory &memory, QString *error)
{
    RegisterImage &image = memory.station(entry.station);
    for (int i = 0; i < entry.values.size(); ++i) {
        const qint64 at = entry.addr + qint64(i) * point_span(entry.type->kind);
        if (!image.holds(*entry.type, at)) {
            *error = QStringLiteral("address %1%2 out of range").arg(entry.prefix).arg(at);
            return false;
        }
        image.set(*entry.type, int(at), entry.values[i]);
    }
    return true;
}

bool load_registers(const QString &path, Memory &memory, QString *error)
{
    QList<krelt::tools::RegisterEntry> entries;
    if (!krelt::tools::read_register_file(path, &entries, error))
        return false;
    for (const krelt::tools::RegisterEntry &entry : entries) {
        QString reason;
        if (!apply_entry(entry, memory, &reason)) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(entry.line).arg(reason);
            return false;
        }
    }
    return true;
}

} // namespace krelt::sim
