// SPDX-License-Identifier: Apache-2.0
// The examples of README.md and docs/ run as a reader runs them. An example is a ```console block
// right after a line "<!-- example -->":
//   - a line "$ COMMAND" is a command, run by bash in a scratch folder that holds build/ (the
//     programs of this build), docs/, tools/ and examples/ (the tree's); a line ending in "\"
//     goes on with the next, and a here-document (<<'EOF' ... EOF) belongs to its command;
//   - "$ COMMAND &" runs in the background until the block ends; the next command waits until the
//     TCP ports it names (127.0.0.1:PORT, -p PORT) take connections, or when it names none (a
//     krelt-sim --tags FILE), the ports of the block that no earlier background command took;
//   - the other lines are what the command before prints (standard output and error), compared
//     by their shape: the words, columns and JSON keys, not the numbers; "..." stands for any lines;
//     "exit N" (from `; echo "exit $?"`) is compared as it stands, and every command must exit 0.
// Every port the block names is replaced by a free one, the same for the same port.
// And each page's table of contents lists its headings, and the reference's table of statuses is
// the headers' (framework/status.h, tags/tag_status.h).
#include "framework/status.h"
#include "tags/tag_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int command_timeout_ms = 60000;

const QStringList pages{"README.md",
                        "docs/ARCHITECTURE.md",
                        "docs/host-contract.md",
                        "docs/building-and-packaging.md",
                        "docs/commissioning.md",
                        "docs/captures-and-wireshark.md",
                        "docs/tag-maps.md",
                        "docs/gateway.md",
                        "docs/simulator.md",
                        "docs/reference.md"};

struct Command
{
    QString text;
    bool background = false;
    QStringList expected;
};

struct Example
{
    QString where;  // FILE:LINE
    QList<Command> commands;
};

QStringList lines_of(const QString &page)
{
    QFile file(QStringLiteral(KRELT_SOURCE_DIR "/") + page);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

QList<Example> examples_of(const QString &page)
{
    static const QRegularExpression here_document(QStringLiteral("<<-?'?(\\w+)'?"));
    const QStringList lines = lines_of(page);
    QList<Example> examples;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].trimmed() != QLatin1String("<!-- example -->") || !lines[i + 1].startsWith("```console"))
            continue;
        Example example;
        example.where = QStringLiteral("%1:%2").arg(page).arg(i + 1);
        int k = i + 2;
        for (; k < lines.size() && !lines[k].startsWith(QLatin1String("```")); ++k) {
            const QString &line = lines[k];
            if (!line.startsWith(QLatin1String("$ "))) {
                if (!example.commands.isEmpty())
                    example.commands.last().expected << line;
                continue;
            }
            Command command;
            command.text = line.mid(2);
            while (command.text.endsWith(QLatin1Char('\\')) && k + 1 < lines.size())
                command.text += QLatin1Char('\n') + lines[++k];
            const QRegularExpressionMatch here = here_document.match(command.text);
            if (here.hasMatch()) {
                while (k + 1 < lines.size()) {
                    command.text += QLatin1Char('\n') + lines[++k];
                    if (lines[k] == here.captured(1))
                        break;
                }
            }
            if (command.text.trimmed().endsWith(QLatin1Char('&'))) {
                command.background = true;
                command.text = command.text.trimmed().chopped(1);
            }
            example.commands << command;
        }
        examples << example;
        i = k;
    }
    return examples;
}

// A line as its shape: numbers (and 0x hex) as #, blanks as one, JSON objects as their keys.
QString shape_of_text(QString text)
{
    static const QRegularExpression hex(QStringLiteral("0x[0-9A-Fa-f]+"));
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    text.replace(hex, QStringLiteral("0x#")).replace(digits, QStringLiteral("#"));
    return text.simplified();
}

QString shape_of_json(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QStringList keys;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString inner = shape_of_json(it.value());
            keys << (inner.isEmpty() ? it.key() : it.key() + QLatin1Char(':') + inner);
        }
        keys.sort();
        return QLatin1Char('{') + keys.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    if (value.isArray() && !value.toArray().isEmpty())
        return QLatin1Char('[') + shape_of_json(value.toArray().first()) + QLatin1Char(']');
    return QString();
}

QString shape_of(const QString &line)
{
    static const QRegularExpression exit_line(QStringLiteral("^exit \\d+$"));
    if (exit_line.match(line.trimmed()).hasMatch())
        return line.trimmed();
    const int brace = line.indexOf(QLatin1Char('{'));
    if (brace >= 0) {
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(line.mid(brace).toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && json.isObject())
            return shape_of_text(line.left(brace)) + QLatin1Char(' ') + shape_of_json(json.object());
    }
    return shape_of_text(line);
}

bool lines_match(const QStringList &expected, int e, const QStringList &actual, int a)
{
    if (e == expected.size())
        return a == actual.size();
    if (expected[e].trimmed() == QLatin1String("...")) {
        for (int k = a; k <= actual.size(); ++k)
            if (lines_match(expected, e + 1, actual, k))
                return true;
        return false;
    }
    return a < actual.size() && shape_of(expected[e]) == shape_of(actual[a])
           && lines_match(expected, e + 1, actual, a + 1);
}

QStringList without_trailing_blanks(QStringList lines)
{
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

quint16 free_port()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool wait_for_port(quint16 port, const QProcess &process)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(1000))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// The scratch folder's build/, named as a Qt 5 build names its programs (a Qt 6 build's are
// krelt-qt6, ...), and the tree's folders the examples name.
bool lay_out(const QTemporaryDir &scratch)
{
    const QDir dir(scratch.path());
    bool ok = dir.mkpath(QStringLiteral("build/tools/sim")) && dir.mkpath(QStringLiteral("build/tests/cli"));
    const QList<QPair<QString, QString>> links{{"build/krelt", KRELT_CLI_PATH},
                                               {"build/tools/sim/krelt-sim", KRELT_SIM_PATH},
                                               {"build/tests/cli/minimal_host", KRELT_MINIMAL_HOST_PATH},
                                               {"build/libkrelt_ascii.so", KRELT_PLUGIN_PATH},
                                               {"docs", KRELT_SOURCE_DIR "/docs"},
                                               {"tools", KRELT_SOURCE_DIR "/tools"},
                                               {"examples", KRELT_SOURCE_DIR "/examples"}};
    for (const auto &[name, target] : links)
        ok = ok && QFile::link(target, dir.filePath(name));
    if (QByteArray(KRELT_GATEWAY_PATH).size() > 0)
        ok = ok && QFile::link(QStringLiteral(KRELT_GATEWAY_PATH), dir.filePath(QStringLiteral("build/krelt-gateway")));
    return ok;
}

}  // namespace

class DocsExamplesTest : public QObject
{
    Q_OBJECT

private slots:
    void examples_run_as_shown_data();
    void examples_run_as_shown();
    void contents_list_the_headings_data();
    void contents_list_the_headings();
    void every_status_in_the_reference();
};

void DocsExamplesTest::examples_run_as_shown_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("index");
    for (int p = 0; p < pages.size(); ++p) {
        const QList<Example> examples = examples_of(pages[p]);
        for (int k = 0; k < examples.size(); ++k)
            QTest::newRow(qPrintable(examples[k].where)) << p << k;
    }
}

void DocsExamplesTest::examples_run_as_shown()
{
    QFETCH(int, page);
    QFETCH(int, index);
    Example example = examples_of(pages[page]).at(index);

    // The tools an example needs besides this build's.
    for (const char *tool : {"mosquitto", "mosquitto_sub", "mosquitto_rr", "tshark"}) {
        for (const Command &command : example.commands) {
            if (QRegularExpression(QStringLiteral("(^|[\\s|;])%1 ").arg(QLatin1String(tool)))
                    .match(command.text)
                    .hasMatch()
                && QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
                && !QFileInfo::exists(QStringLiteral("/usr/sbin/") + QLatin1String(tool)))
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/dev.sh test installs it)").arg(tool)));
        }
    }

    for (const Command &command : example.commands)
        if (QByteArray(KRELT_GATEWAY_PATH).isEmpty() && command.text.contains(QLatin1String("krelt-gateway")))
            QSKIP("a build without krelt-gateway");

    // Every port named, on a free one.
    static const QRegularExpression named_port(QStringLiteral("(127\\.0\\.0\\.1:|-p )(\\d{4,5})\\b"));
    QMap<QString, quint16> ports;
    for (const Command &command : example.commands)
        for (auto it = named_port.globalMatch(command.text); it.hasNext();) {
            const QString port = it.next().captured(2);
            if (!ports.contains(port))
                ports.insert(port, free_port());
        }
    for (Command &command : example.commands)
        for (auto it = ports.begin(); it != ports.end(); ++it)
            command.text.replace(QRegularExpression(QStringLiteral("(127\\.0\\.0\\.1:|-p )%1\\b").arg(it.key())),
                                 QStringLiteral("\\1%1").arg(it.value()));

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(lay_out(scratch));
    std::vector<std::unique_ptr<QProcess>> background;
    QSet<quint16> claimed;  // ports a background command listens on
    const auto stop_background = [&background] {
        for (auto it = background.rbegin(); it != background.rend(); ++it) {
            QProcess &process = **it;
            if (process.state() == QProcess::NotRunning)
                continue;
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(10000);
            }
        }
    };
    const struct StopAtEnd
    {
        std::function<void()> stop;
        ~StopAtEnd() { stop(); }
    } stop_at_end{stop_background};

    for (const Command &command : example.commands) {
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(scratch.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (command.background) {
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec ") + command.text});
            QVERIFY2(process->waitForStarted(30000), qPrintable(command.text));
            // The ports it names; naming none, those of the block that no earlier one listens on.
            QList<quint16> awaited;
            for (auto it = named_port.globalMatch(command.text); it.hasNext();)
                awaited << quint16(it.next().captured(2).toUInt());
            if (awaited.isEmpty())
                for (const quint16 port : ports)
                    if (!claimed.contains(port))
                        awaited << port;
            for (const quint16 port : awaited) {
                QVERIFY2(wait_for_port(port, *process),
                         qPrintable(QStringLiteral("%1: nothing listens on %2").arg(command.text).arg(port)));
                claimed << port;
            }
            background.push_back(std::move(process));
            continue;
        }
        process->start(QStringLiteral("bash"), {QStringLiteral("-c"), command.text});
        QVERIFY2(process->waitForStarted(30000), qPrintable(command.text));
        if (!process->waitForFinished(command_timeout_ms)) {
            process->kill();
            process->waitForFinished(10000);
            QFAIL(qPrintable(QStringLiteral("%1: %2 did not end").arg(example.where, command.text)));
        }
        const QString output = QString::fromUtf8(process->readAll());
        QStringList actual = without_trailing_blanks(output.split(QLatin1Char('\n')));
        // tshark's own word to root, which a reader who is not root never sees.
        actual.removeAll(QStringLiteral("Running as user \"root\" and group \"root\". This could be dangerous."));
        const QStringList expected = without_trailing_blanks(command.expected);
        const QString told = QStringLiteral("%1: $ %2\n--- shown\n%3\n--- printed (exit %4)\n%5")
                                 .arg(example.where, command.text, expected.join('\n'))
                                 .arg(process->exitCode())
                                 .arg(actual.join('\n'));
        QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0, qPrintable(told));
        QVERIFY2(lines_match(expected, 0, actual, 0), qPrintable(told));
    }
}

void DocsExamplesTest::contents_list_the_headings_data()
{
    QTest::addColumn<QString>("page");
    for (const QString &page : pages)
        if (page.startsWith(QLatin1String("docs/")))
            QTest::newRow(qPrintable(page)) << page;
}

// The table of contents after "<!-- toc -->": a line "- [Heading](#anchor)" for each ## heading,
// indented two blanks for each ### heading, in the page's order.
void DocsExamplesTest::contents_list_the_headings()
{
    QFETCH(QString, page);
    const QStringList lines = lines_of(page);
    QVERIFY2(!lines.isEmpty(), qPrintable(page));
    QStringList headings;
    QStringList listed;
    bool in_code = false;
    bool in_contents = false;
    static const QRegularExpression heading(QStringLiteral("^(##|###) (.+)$"));
    static const QRegularExpression entry(QStringLiteral("^( *)- \\[(.+)\\]\\(#[^)]+\\)$"));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("```")))
            in_code = !in_code;
        if (in_code)
            continue;
        if (line == QLatin1String("<!-- toc -->")) {
            in_contents = true;
            continue;
        }
        if (in_contents) {
            const QRegularExpressionMatch m = entry.match(line);
            if (m.hasMatch()) {
                listed << m.captured(1) + m.captured(2);
                continue;
            }
            if (!line.trimmed().isEmpty() || !listed.isEmpty())
                in_contents = false;
        }
        const QRegularExpressionMatch m = heading.match(line);
        if (m.hasMatch())
            headings << (m.captured(1) == QLatin1String("###") ? QStringLiteral("  ") : QString()) + m.captured(2);
    }
    QVERIFY2(!listed.isEmpty(), qPrintable(page + QStringLiteral(" has no table of contents")));
    QCOMPARE(listed, headings);
}

// Each row "| 0xHEX | DECIMAL | text | when |" (or "0xFIRST ... 0xLAST" for a family): the decimal
// is the hex, the text is the one the tools print, and the rows hold every code the headers name.
void DocsExamplesTest::every_status_in_the_reference()
{
    static const QRegularExpression row(
        QStringLiteral("^\\| (0x[0-9A-F]+)(?: \\.\\.\\. (0x[0-9A-F]+))? \\| (\\d+)(?: \\.\\.\\. (\\d+))? \\| ([^|]+) \\|"));
    QSet<qint64> documented;
    for (const QString &line : lines_of(QStringLiteral("docs/reference.md"))) {
        const QRegularExpressionMatch m = row.match(line);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 first = m.captured(1).toLongLong(&ok, 16);
        QVERIFY2(ok, qPrintable(line));
        const qint64 last = m.captured(2).isEmpty() ? first : m.captured(2).toLongLong(nullptr, 16);
        QCOMPARE(m.captured(3).toLongLong(), first);
        QCOMPARE(m.captured(4).isEmpty() ? first : m.captured(4).toLongLong(), last);
        QCOMPARE(m.captured(5).trimmed(), krelt::tags::tag_status_text(int(first)));
        for (qint64 code = first; code <= last; ++code)
            documented << code;
    }
    QSet<qint64> named;
    static const QRegularExpression code(QStringLiteral("^\\s*(\\w+) = (0x[0-9A-Fa-f]+|0),"));
    for (const QString &header : {QStringLiteral("framework/status.h"), QStringLiteral("tags/tag_status.h")}) {
        for (const QString &line : lines_of(header)) {
            const QRegularExpressionMatch m = code.match(line);
            if (m.hasMatch() && !m.captured(1).endsWith(QLatin1String("Base")))
                named << m.captured(2).toLongLong(nullptr, 16);
        }
    }
    QVERIFY2(named.size() >= 13, "the headers' codes were not found: have they changed shape?");
    for (const qint64 value : named)
        QVERIFY2(documented.contains(value), qPrintable(QStringLiteral("0x%1 is not in the reference").arg(value, 0, 16)));
    // The mixed read's family of PLC error codes, 1 to 15, each with the text of the family.
    for (int n = 1; n <= 15; ++n)
        QVERIFY(documented.contains(krelt::StatusMixedPlcErrorBase + n));
}

QTEST_GUILESS_MAIN(DocsExamplesTest)
#include "docs_examples_test.moc"
