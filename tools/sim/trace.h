// SPDX-License-Identifier: Apache-2.0
// The --trace lines on standard error.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt::sim {

class Trace
{
public:
    static void enable(bool on);
    static bool enabled();
    // One line: time, link, what happened, the bytes.
    static void line(const QString &link, const char *what, const QByteArray &bytes, const QString &note = {});
    static void message(const QString &text);
};

}  // namespace krelt::sim
