// SPDX-License-Identifier: Apache-2.0
#include "tools/common/option_reader.h"

#include <QCommandLineParser>

namespace krelt::tools {

namespace {

bool is_negative_number(const QString &argument)
{
    return argument.size() > 1 && argument.at(0) == QLatin1Char('-') && argument.at(1).isDigit();
}

int index_of(const QList<QCommandLineOption> &options, const QString &name)
{
    for (int i = 0; i < options.size(); ++i) {
        if (options.at(i).names().contains(name))
            return i;
    }
    return -1;
}

// QCommandLineParser also takes "--V" for -V; the tools never did.
bool written_as_its_kind(const QString &argument, const QString &name)
{
    const bool two_dashes = argument.startsWith(QLatin1String("--"));
    return two_dashes == (name.size() > 1);
}

}  // namespace

QList<TypedArgument> read_in_order(const QList<QCommandLineOption> &options, const QStringList &arguments)
{
    using Kind = TypedArgument::Kind;
    QCommandLineParser parser;
    parser.addOptions(options);
    QList<TypedArgument> typed;
    // QCommandLineParser tells what a line holds, not where: each argument is given to it alone
    // (with the next one when that is its value), so that the finds keep the order typed.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (is_negative_number(argument)) {
            typed << TypedArgument{Kind::Word, -1, argument, QString()};
            continue;
        }
        const bool clean = parser.parse({QString(), argument});
        if (!parser.positionalArguments().isEmpty()) {
            typed << TypedArgument{Kind::Word, -1, argument, QString()};
            continue;
        }
        const QStringList names = parser.optionNames();
        if (!parser.unknownOptionNames().isEmpty() || names.size() != 1
            || !written_as_its_kind(argument, names.first())) {
            typed << TypedArgument{Kind::Unknown, -1, argument, QString()};
            break;
        }
        const QString &name = names.first();
        const int option = index_of(options, name);
        const bool takes_value = !options.at(option).valueName().isEmpty();
        if (!clean && !takes_value) {
            typed << TypedArgument{Kind::UnexpectedValue, option, argument, QString()};
            break;
        }
        if (!clean && i + 1 == arguments.size()) {
            typed << TypedArgument{Kind::MissingValue, option, argument, QString()};
            break;
        }
        if (!clean)  // its value is the next argument, whatever that holds
            parser.parse({QString(), argument, arguments.at(++i)});
        typed << TypedArgument{Kind::Option, option, argument, takes_value ? parser.value(name) : QString()};
    }
    return typed;
}

QString option_as_typed(const QString &argument)
{
    return argument.section(QLatin1Char('='), 0, 0);
}

}  // namespace krelt::tools
