// SPDX-License-Identifier: Apache-2.0
// Reading krelt's words: the commands typed between the options, one after another with "then"
// between two of them ("write R100 7 then read R100").
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace krelt::cli {

class CommandWords
{
public:
    // Takes the next word; false with a reason for a "then" that follows no command.
    bool add(const QString &word, QString *error);
    // The words of each command once all are read; false with a reason for a "then" at the end.
    bool finish(QList<QStringList> *commands, QString *error);

private:
    QList<QStringList> done;
    QStringList current;
};

}  // namespace krelt::cli
