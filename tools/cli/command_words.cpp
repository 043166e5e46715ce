// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/command_words.h"

namespace krelt::cli {

namespace {

QString then_between()
{
    return QStringLiteral("\"then\" stands between two commands");
}

}  // namespace

bool CommandWords::add(const QString &word, QString *error)
{
    if (word != QLatin1String("then")) {
        current << word;
        return true;
    }
    if (current.isEmpty()) {
        *error = then_between();
        return false;
    }
    done << current;
    current.clear();
    return true;
}

bool CommandWords::finish(QList<QStringList> *commands, QString *error)
{
    if (current.isEmpty() && !done.isEmpty()) {
        *error = then_between();
        return false;
    }
    *commands = done;
    if (!current.isEmpty())
        *commands << current;
    return true;
}

}  // namespace krelt::cli
