// SPDX-License-Identifier: Apache-2.0
// Register files: register values to start with, as krelt-sim's --load takes them.
//
// One entry per line: STATION ADDRESS VALUE [VALUE...]
//   STATION  decimal station number, 0..255
//   ADDRESS  prefix and decimal address, zero padding optional: R100, R00100, WX0016, DRC200, X3
//   VALUE    decimal (may be negative) or hexadecimal with 0x; further values go to the following
//            points of the same prefix (next bit, next word of 16 bits, next register, next register pair)
// Blank lines and text after '#' are ignored.
//
// Reading a file checks its grammar only: whether the points exist in a PLC's memory is for the
// program that applies the entries.
#pragma once

#include "protocol/register_model.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace krelt::tools {

struct RegisterEntry
{
    int line = 0;                               // 1-based line number in its file (0 for a single line parsed alone)
    int station = 0;                            // 0..255
    const krelt::RegisterType *type = nullptr;  // the prefix's row (protocol/register_model.h)
    QString prefix;                             // upper case, as in the table
    int addr = 0;                               // address of the first value
    QList<quint32> values;                      // parsed; negative decimal is two's complement in 32 bits
    QStringList value_texts;                    // the values as written, in the same order
};

// One line: true with an entry, or true with no entry for a blank or comment-only line; false with a
// one-line reason ("bad station 300", "bad address R1x", "bad value 0xZZ", "expected STATION ADDRESS VALUE...").
bool parse_register_line(const QString &line, std::optional<RegisterEntry> *entry, QString *error);

// The largest register file a program reads whole before it acts on it: 2 MiB, some 150,000 lines.
constexpr qint64 largest_register_file = 2 * 1024 * 1024;

// A whole file, at most largest_register_file bytes, as stream_register_file reads it: false with
// "FILE:LINE: reason" (or "FILE: <open error>", or the size refused) at the first bad line.
bool read_register_file(const QString &path, QList<RegisterEntry> *entries, QString *error);

// A file line by line, each entry handed to `take` as it is read (nothing kept here): false with
// "FILE:LINE: reason" at the first bad line or the first that `take` refuses (its reason), or
// "FILE: N bytes, more than ..." for a file over `largest_bytes`, told before any line is read when
// its size is known (a pipe's is not: it is counted as it is read).
bool stream_register_file(const QString &path, qint64 largest_bytes,
                          const std::function<bool(const RegisterEntry &, QString *reason)> &take, QString *error);

}  // namespace krelt::tools
