// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/load_file.h"

namespace krelt::sim {

// Fills the simulated memory from register files and works out which stations are served.
// load_files takes the files in order; load_registers parses each one whole, then passes its
// entries one by one to apply_entry, which checks and stores point by point. Later entries and
// files overwrite earlier ones, and nothing is rolled back when a later step fails.
bool apply_entry(const krelt::tools::RegisterEntry &entry, Memory &memory, QString *error)
{
    RegisterImage &image = memory.station(entry.station);
    for (int i = 0; i < entry.values.size(); ++i) {
        // The second value of an entry at R100 goes to 100 + 1 * 1 = 101. The sum is 64 bits wide
        // so that a huge address reaches holds() unwrapped; it is narrowed to int only once
        // accepted.
        const qint64 at = entry.addr + qint64(i) * point_span(entry.type->kind);
        if (!image.holds(*entry.type, at)) {
            *error = QStringLiteral("address %1%2 out of range").arg(entry.prefix).arg(at);
            return false;
        }
        image.set(*entry.type, int(at), entry.values[i]);
    }
    return true;
}

bool load_registers(const QString &path, Memory &memory, QString *error, StationLines *named)
{
    QList<krelt::tools::RegisterEntry> entries;
    if (!krelt::tools::read_register_file(path, &entries, error))
        return false;
    for (const krelt::tools::RegisterEntry &entry : entries) {
        if (named && !named->contains(entry.station))
            named->insert(entry.station, entry.line);
        QString reason;
        if (!apply_entry(entry, memory, &reason)) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(entry.line).arg(reason);
            return false;
        }
    }
    return true;
}

namespace {

// "3 (line 2), 9 (line 4)": the stations of `named` outside `served`, or empty.
QString unserved(const StationLines &named, const QSet<int> &served)
{
    QStringList listed;
    for (auto at = named.cbegin(); at != named.cend(); ++at) {
        if (!served.contains(at.key()))
            listed << QStringLiteral("%1 (line %2)").arg(at.key()).arg(at.value());
    }
    return listed.join(QStringLiteral(", "));
}

}  // namespace

bool load_files(const QStringList &files, const QSet<int> &listed, const QString &listed_text, Memory &memory,
                QSet<int> *served, QString *error)
{
    *served = listed;
    for (const QString &file : files) {
        StationLines named;
        if (!load_registers(file, memory, error, &named))
            return false;
        // The typed text, not the set, tells whether --stations was given, since the set holds a
        // default without it.
        if (listed_text.isEmpty()) {
            // Values loaded for a station are meant to be read: it is served.
            for (auto at = named.cbegin(); at != named.cend(); ++at)
                served->insert(at.key());
            continue;
        }
        const QString outside = unserved(named, listed);
        if (!outside.isEmpty()) {
            *error = QStringLiteral("%1: stations not served by --stations %2: %3; add them to --stations or leave "
                                    "it out to serve every station the load files name")
                         .arg(file, listed_text, outside);
            return false;
        }
    }
    return true;
}

}  // namespace krelt::sim
