// SPDX-License-Identifier: Apache-2.0
// Captures read by the real tshark with the project's dissector: the fields of every packet, one
// row a packet. TSHARK_PATH and DISSECTOR_PATH come from the build.
#pragma once

#include "tests/support_common/program_run.h"

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace krelt::test {

using FieldRow = QHash<QString, QString>;

struct TsharkRows
{
    QString error;  // empty when tshark read the file
    QList<FieldRow> rows;
};

// tshark's own environment: a home of its own, so that no dissector installed in the user's
// plug-in folder is loaded beside the one under test.
inline QProcessEnvironment tshark_environment()
{
    static QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    return env;
}

inline ProgramRun run_tshark(const QStringList &args)
{
    // Without bit32 first (Lua 5.4 has none), then the dissector.
    QStringList all{QStringLiteral("-X"), QStringLiteral("lua_script:" WITHOUT_BIT32_PATH), QStringLiteral("-X"),
                    QStringLiteral("lua_script:" DISSECTOR_PATH)};
    return run_program(QStringLiteral(TSHARK_PATH), all + args, tshark_environment(), 120000);
}

// Reads `file` in two passes (so that a request knows its reply), with `filter` as display filter
// when given; every field of `fields` for each packet shown, several values joined by ','.
inline TsharkRows tshark_fields(const QString &file, const QStringList &fields, const QString &filter = QString(),
                                const QStringList &options = {})
{
    QStringList args = options;
    args << QStringLiteral("-2") << QStringLiteral("-r") << file << QStringLiteral("-T") << QStringLiteral("fields")
         << QStringLiteral("-E") << QStringLiteral("separator=/t") << QStringLiteral("-E")
         << QStringLiteral("occurrence=a") << QStringLiteral("-E") << QStringLiteral("aggregator=,");
    if (!filter.isEmpty())
        args << QStringLiteral("-Y") << filter;
    for (const QString &field : fields)
        args << QStringLiteral("-e") << field;
    const ProgramRun run = run_tshark(args);
    TsharkRows result;
    // tshark warns on standard error when run as root; anything about Lua or the file is a failure.
    const QString complaints = QString(run.err).remove(QRegularExpression(QStringLiteral("Running as user[^\n]*\n?")));
    if (run.exit_code != 0 || !complaints.trimmed().isEmpty()) {
        result.error = QStringLiteral("tshark exit %1: %2").arg(run.exit_code).arg(run.err);
        return result;
    }
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList values = line.split(QLatin1Char('\t'));
        FieldRow row;
        for (int i = 0; i < fields.size(); ++i)
            row.insert(fields[i], values.value(i));
        result.rows.append(row);
    }
    return result;
}

}  // namespace krelt::test
