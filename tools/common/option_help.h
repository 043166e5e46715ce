// SPDX-License-Identifier: Apache-2.0
// The options' part of a tool's --help, written from its table of options: a heading for each
// group, then a row for each option, its text in one column for the whole help.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

namespace krelt::tools {

struct HelpRow
{
    QString usage;  // "--tcp HOST:PORT", "-V, --version"
    QString text;   // one or more lines
};

struct HelpSection
{
    QString heading;  // "options:"
    QList<HelpRow> rows;
};

// "-V, --version", "--tcp HOST:PORT": the option's names with their dashes, then its value.
QString option_usage(const QCommandLineOption &option);

// Each heading on a line of its own, its rows below it; `between` goes between two sections.
QString help_sections(const QList<HelpSection> &sections, const QString &between);

}  // namespace krelt::tools
