// SPDX-License-Identifier: Apache-2.0
// The driver's logging categories, off by default but for warnings. A host
// turns them on with QT_LOGGING_RULES="krelt.ascii*=true":
// - krelt.ascii: one line per attempt (outcome, reason, time), and warnings
//   about hosts that break the threading rules;
// - krelt.ascii.frames: every frame written and every chunk received or
//   dropped, as the driver reads them ("tx", "rx", "drop ... (why)"), and
//   for tools a line of the bytes themselves for every write to the link
//   and every read from it (trace_wire).
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QLoggingCategory>
#include <QString>

namespace krelt {

Q_DECLARE_LOGGING_CATEGORY(exchange_log)
Q_DECLARE_LOGGING_CATEGORY(frames_log)

// The plain debug line (no category) of an attempt refused because the link
// is neither idle nor awaiting a reply; its text ends in a blank and a line feed.
constexpr char link_busy_line[] = "enter default case \n";

// The time of day that begins every line of krelt.ascii.frames.
QString trace_time_stamp();

// What a wire line records: bytes written to the link, bytes read from it,
// or bytes read from it and dropped at once, unlooked at (stale input, a
// late reply waited out).
enum class WireEvent { Written, Read, ReadDropped };

// The word of `event` in a wire line: "tx", "rx", "rx-dropped".
const char *wire_event_word(WireEvent event);

// One wire line on krelt.ascii.frames, for `size` bytes (none: no line):
//   HH:mm:ss.zzz LINK wire tx|rx|rx-dropped HEX
// HEX is every byte, two upper-case digits each, nothing between them, so
// that the line holds exactly what went over the link and nothing else; the
// link's name may hold blanks, the words after it never do.
void trace_wire(const QString &link_name, WireEvent event, const char *bytes, qint64 size);

// Everything the link holds, read, traced as dropped, and returned.
QByteArray read_all_dropped(QIODevice &link, const QString &link_name);

}  // namespace krelt
