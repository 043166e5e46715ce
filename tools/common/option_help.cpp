// SPDX-License-Identifier: Apache-2.0
#include "tools/common/option_help.h"

#include <QStringList>

namespace krelt::tools {

QString option_usage(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString usage = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        usage += QLatin1Char(' ') + option.valueName();
    return usage;
}

QString help_sections(const QList<HelpSection> &sections, const QString &between)
{
    int width = 0;
    for (const HelpSection &section : sections) {
        for (const HelpRow &row : section.rows)
            width = qMax(width, int(row.usage.size()));
    }
    const QString indent(2 + width + 2, QLatin1Char(' '));
    QStringList parts;
    for (const HelpSection &section : sections) {
        QString part = section.heading + QLatin1Char('\n');
        for (const HelpRow &row : section.rows) {
            const QStringList lines = row.text.split(QLatin1Char('\n'));
            part += QStringLiteral("  ") + row.usage.leftJustified(width + 2) + lines.first() + QLatin1Char('\n');
            for (int i = 1; i < lines.size(); ++i)
                part += indent + lines.at(i) + QLatin1Char('\n');
        }
        parts << part;
    }
    return parts.join(between);
}

}  // namespace krelt::tools
