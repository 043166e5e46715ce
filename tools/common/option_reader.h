// SPDX-License-Identifier: Apache-2.0
// The command line in the order typed, as QCommandLineParser reads it: each argument an option
// with its value, or a word. Both tools take their arguments in that order: the first problem
// typed is the one told, and --help or --version ends the reading where it stands.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

namespace krelt::tools {

struct TypedArgument
{
    enum class Kind {
        Option,           // a known option, with its value if it takes one
        Word,             // not an option: krelt's commands (a negative number is a word too)
        Unknown,          // not one of the options, or several in one argument ("-hV")
        MissingValue,     // an option that takes a value, last on the line
        UnexpectedValue,  // a value given to an option that takes none ("--trace=1")
    };
    Kind kind = Kind::Word;
    int option = -1;   // the option's index in the list given, for Option, MissingValue and UnexpectedValue
    QString argument;  // as typed
    QString value;     // an option's value
};

// Reads `arguments` (without the program name) with the `options`. The list ends at the first
// Unknown, MissingValue or UnexpectedValue. Each argument holds one option: a one-letter name
// with one dash (-V), a longer one with two (--version, --timeout 5, --timeout=5); a bare "--"
// is no option, and a word that starts with a dash and a digit is a negative number.
QList<TypedArgument> read_in_order(const QList<QCommandLineOption> &options, const QStringList &arguments);

// The option as the user wrote it without its value: "--timeout" of "--timeout=5", "-V".
QString option_as_typed(const QString &argument);

}  // namespace krelt::tools
