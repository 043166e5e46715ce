// SPDX-License-Identifier: Apache-2.0
// The installed package as hosts, a Debian system and the other Qt major meet it. Each run stages
// `cmake --install` of this build into a temporary prefix, then, by the test functions CTest picks:
// builds the example host in host_project/ outside the tree (find_package and pkg-config) and runs it
// against the staged krelt-sim; runs the staged krelt with no hint where the plug-in is; checks that
// the names of the installed files carry the Qt major; builds the three Debian packages, checks their
// files and fields, runs lintian on them and builds a host against them unpacked; runs the recipes of
// docs/building-and-packaging.md and the README's quick start as written; installs this build and the other major's (made by other_major_build.cmake)
// into one prefix; and loads each major's plug-in into a host of the other.
#include "tests/support_common/program_run.h"
#include "tests/support_common/sim_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using krelt::test::SimProcess;

namespace {

constexpr int step_timeout_ms = 300000;  // one configure, build or cpack run on a slow machine

struct Run : krelt::test::ProgramRun
{
    QString command;

    bool ok() const { return exit_code == 0; }
    QByteArray describe() const
    {
        return QStringLiteral("%1\nexit %2\n--- stdout\n%3\n--- stderr\n%4")
            .arg(command)
            .arg(exit_code)
            .arg(out.right(4000), err.right(4000))
            .toLocal8Bit();
    }
};

Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return Run{krelt::test::run_program(program, args, env, step_timeout_ms),
               program + QLatin1Char(' ') + args.join(QLatin1Char(' '))};
}

// The environment of a host that has been told nothing: the suite's KRELT_PLUGIN removed.
QProcessEnvironment plain_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KRELT_PLUGIN"));
    return env;
}

bool copy_file(const QString &from, const QString &to)
{
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to);
}

// The files (not folders) below `dir`, as paths relative to it.
QStringList files_below(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

QStringList split_list(const char *comma_separated)
{
    return QString::fromLatin1(comma_separated).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// QTest cuts a failure message at about 1 kB: the step's whole output goes to the log first.
#define VERIFY_RUN(result)                                                                                             \
    do {                                                                                                               \
        if (!(result).ok())                                                                                            \
            qWarning("%s", (result).describe().constData());                                                           \
        QVERIFY2((result).ok(), qPrintable((result).command + QStringLiteral(" failed (output above)")));              \
    } while (false)

const QString host_source = QStringLiteral(KRELT_HOST_PROJECT "/main.cpp");
const QString qt_major = QString::number(KRELT_QT_MAJOR);
const quint16 r100_value = 0x2A5C;  // two different bytes, so that their order shows

// The program names a build installs, as the table of names of docs/building-and-packaging.md gives them.
QStringList installed_programs(int major)
{
    QStringList names = major == 5 ? QStringList{"krelt", "krelt-sim"} : QStringList{"krelt-qt6", "krelt-sim-qt6"};
    if (QByteArray(KRELT_INSTALL_SYSTEMD_UNIT).size() > 0)  // a build with the gateway
        names << (major == 5 ? QStringLiteral("krelt-gateway") : QStringLiteral("krelt-gateway-qt6"));
    return names;
}

QString plugin_file_name(int major)
{
    return major == 5 ? QStringLiteral("libkrelt_ascii.so") : QStringLiteral("libkrelt_ascii_qt6.so");
}

// The page of the recipes for building and packaging, and of the packaging notes.
const char building_page[] = "docs/building-and-packaging.md";

// The ``` block after the line `marker` of `page` (a path in the tree).
QString block_after(const QString &page, const QString &marker, QString *error)
{
    QFile file(QStringLiteral(KRELT_SOURCE_DIR "/") + page);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(page);
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    const int at = text.indexOf(marker);
    if (at < 0) {
        *error = QStringLiteral("%1 has no line %2").arg(page, marker);
        return {};
    }
    static const QRegularExpression block(QStringLiteral("\\G\\s*```(\\w*)\\n(.*?)\\n```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = block.match(text, at + marker.size());
    if (!match.hasMatch()) {
        *error = QStringLiteral("no ``` block follows %1 in %2").arg(marker, page);
        return {};
    }
    return match.captured(2);
}

// The recipe NAME of the building page: the block after the line "<!-- recipe: NAME -->".
QString readme_recipe(const QString &name, QString *error)
{
    return block_after(QLatin1String(building_page), QStringLiteral("<!-- recipe: %1 -->").arg(name), error);
}

}  // namespace

class PackageInstallTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work_;
    QString prefix_;
    QMap<QString, QString> debs_;   // package name -> .deb, once built
    QMap<QString, QString> ddebs_;  // the -dbgsym packages (.ddeb) the same way
    QString unpacked_;              // the three packages unpacked into one root, once done

    QString staged(const QString &relative) const { return prefix_ + QLatin1Char('/') + relative; }
    QString program(const QString &prefix, const QString &name) const
    {
        return prefix + QStringLiteral("/" KRELT_INSTALL_BINDIR "/") + name + QStringLiteral(KRELT_TOOL_SUFFIX);
    }

    QString write_load_file() const
    {
        const QString path = work_.filePath(QStringLiteral("registers.txt"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("1 R100 0x%1\n").arg(r100_value, 4, 16, QLatin1Char('0')).toLatin1());
        return path;
    }

    // Builds main.cpp of host_project into `dir` against the krelt_ascii of Qt `major` installed in
    // `prefix`, the way `kind` says; returns the program's path or an empty string, with the failing
    // step in *failure.
    QString build_host(const QString &kind, const QString &dir, const QString &prefix, int major,
                       QByteArray *failure) const
    {
        if (kind == QLatin1String("cmake")) {
            const Run configure = run(
                QStringLiteral(KRELT_CMAKE),
                {QStringLiteral("-S"), QStringLiteral(KRELT_HOST_PROJECT), QStringLiteral("-B"), dir,
                 QStringLiteral("-DCMAKE_BUILD_TYPE=Release"), QStringLiteral("-DCMAKE_CXX_COMPILER=" KRELT_CXX),
                 QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix, QStringLiteral("-DKRELT_QT_MAJOR=%1").arg(major)});
            if (!configure.ok())
                return *failure = configure.describe(), QString();
            const Run build = run(QStringLiteral(KRELT_CMAKE), {QStringLiteral("--build"), dir, QStringLiteral("-j2")});
            if (!build.ok())
                return *failure = build.describe(), QString();
            return dir + QStringLiteral("/krelt_example_host");
        }

        // pkg-config: the compiler line a Makefile would have, with the moc the .pc names.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PKG_CONFIG_PATH"), prefix + QStringLiteral("/" KRELT_INSTALL_LIBDIR "/pkgconfig"));
        const QString name = major == 5 ? QStringLiteral("krelt_ascii") : QStringLiteral("krelt_ascii_qt%1").arg(major);
        const auto pkg_config = [&](const QStringList &args) {
            return run(QStringLiteral("pkg-config"), args + QStringList{name}, env);
        };
        // The .pc names the prefix it was installed into, as a plain path; a package's (/usr), unpacked
        // elsewhere, is read from a copy that names where.
        const Run pc_prefix = pkg_config({QStringLiteral("--variable=prefix")});
        if (!pc_prefix.ok())
            return *failure = pc_prefix.describe(), QString();
        if (pc_prefix.out.trimmed() != prefix) {
            if (pc_prefix.out.trimmed() != QLatin1String("/usr") || !prefix.endsWith(QLatin1String("/usr")))
                return *failure = "the .pc file's prefix is " + pc_prefix.out.toLocal8Bit(), QString();
            const QString moved = dir + QStringLiteral("-pkgconfig");
            QFile packaged(prefix + QStringLiteral("/" KRELT_INSTALL_LIBDIR "/pkgconfig/") + name
                           + QStringLiteral(".pc"));
            QFile copy(moved + QLatin1Char('/') + name + QStringLiteral(".pc"));
            if (!QDir().mkpath(moved) || !packaged.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
                return *failure = "cannot copy " + packaged.fileName().toLocal8Bit(), QString();
            copy.write(packaged.readAll().replace("\nprefix=/usr\n", "\nprefix=" + QFile::encodeName(prefix) + "\n"));
            copy.close();
            env.insert(QStringLiteral("PKG_CONFIG_PATH"), moved);
        }
        const Run flags = pkg_config({QStringLiteral("--cflags"), QStringLiteral("--libs")});
        const Run plugin = pkg_config({QStringLiteral("--variable=plugin")});
        const Run pc_major = pkg_config({QStringLiteral("--variable=qt_major")});
        const Run moc_path = pkg_config({QStringLiteral("--variable=moc")});
        for (const Run *step : {&flags, &plugin, &pc_major, &moc_path}) {
            if (!step->ok())
                return *failure = step->describe(), QString();
        }
        if (flags.out.contains(QLatin1String("/../")) || plugin.out.contains(QLatin1String("/../")))
            return *failure = "paths of the .pc file are not plain: " + (flags.out + plugin.out).toLocal8Bit(),
                   QString();
        QDir().mkpath(dir);
        const Run moc =
            run(moc_path.out.trimmed(), {host_source, QStringLiteral("-o"), dir + QStringLiteral("/main.moc")});
        if (!moc.ok())
            return *failure = moc.describe(), QString();
        const QString program = dir + QStringLiteral("/krelt_example_host");
        const QStringList args = QStringList{QStringLiteral("-std=c++17"),
                                             QStringLiteral("-fPIC"),
                                             QStringLiteral("-I") + dir,
                                             QStringLiteral("-DKRELT_ASCII_PLUGIN=\"%1\"").arg(plugin.out.trimmed()),
                                             QStringLiteral("-DKRELT_ASCII_QT_MAJOR=") + pc_major.out.trimmed(),
                                             host_source}
                                 + QProcess::splitCommand(flags.out.trimmed())
                                 + QStringList{QStringLiteral("-o"), program};
        const Run compile = run(QStringLiteral(KRELT_CXX), args);
        if (!compile.ok())
            return *failure = compile.describe(), QString();
        return program;
    }

    // Runs an example host of Qt `major` against a simulator (`sim_program`) that holds R100, and
    // checks that it read the value through `plugin`.
    void verify_host_reads(const QString &host, int major, const QString &sim_program, const QString &plugin) const
    {
        SimProcess sim(sim_program);
        QVERIFY2(
            sim.start({QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--load"), write_load_file()}),
            sim.error_text());
        const Run read = run(host, {QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port())}, plain_environment());
        VERIFY_RUN(read);
        const QString expected = QString::asprintf("R100 0x%04X on Qt %d.", unsigned(r100_value), major);
        QVERIFY2(read.out.startsWith(expected), read.describe());
        QVERIFY2(QDir::cleanPath(read.out.section(QStringLiteral(" from "), 1).trimmed()) == QDir::cleanPath(plugin),
                 read.describe());
        QVERIFY(sim.stop());
    }

    void build_and_verify_host(const QString &kind, const QString &dir, const QString &prefix, int major,
                               const QString &sim_program) const
    {
        QByteArray failure;
        const QString host = build_host(kind, dir, prefix, major, &failure);
        if (host.isEmpty())
            qWarning("%s", failure.constData());
        QVERIFY2(!host.isEmpty(), "the host did not build (output above)");
        verify_host_reads(host, major, sim_program,
                          prefix + QStringLiteral("/" KRELT_INSTALL_LIBDIR "/krelt_ascii/") + plugin_file_name(major));
    }

    // cpack in the build tree, once: the three packages by name.
    bool build_debs(QByteArray *failure)
    {
        if (!debs_.isEmpty())
            return true;
        const QString out = work_.filePath(QStringLiteral("deb"));
        const Run cpack = run(QStringLiteral(KRELT_CPACK),
                              {QStringLiteral("--config"), QStringLiteral(KRELT_BUILD_DIR "/CPackConfig.cmake"),
                               QStringLiteral("-B"), out});
        if (!cpack.ok())
            return *failure = cpack.describe(), false;
        for (const QString &deb :
             QDir(out).entryList({QStringLiteral("*.deb"), QStringLiteral("*.ddeb")}, QDir::Files)) {
            const Run name = run(QStringLiteral("dpkg-deb"),
                                 {QStringLiteral("-f"), out + QLatin1Char('/') + deb, QStringLiteral("Package")});
            if (!name.ok())
                return *failure = name.describe(), false;
            (deb.endsWith(QLatin1String(".ddeb")) ? ddebs_ : debs_)
                .insert(name.out.trimmed(), out + QLatin1Char('/') + deb);
        }
        return true;
    }

    // The three packages unpacked into one root (as dpkg would lay them out), once.
    bool unpack_debs(QByteArray *failure)
    {
        if (!unpacked_.isEmpty())
            return true;
        if (!build_debs(failure))
            return false;
        const QString root = work_.filePath(QStringLiteral("root"));
        for (const QString &deb : qAsConst(debs_)) {
            const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
            if (!unpack.ok())
                return *failure = unpack.describe(), false;
        }
        unpacked_ = root;
        return true;
    }

    QStringList deb_files(const QString &deb, QByteArray *failure) const
    {
        const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        if (!listing.ok())
            return *failure = listing.describe(), QStringList();
        QStringList files;
        for (const QString &line : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.startsWith(QLatin1Char('d')))  // "-rwxr-xr-x root/root 123 date time ./usr/bin/krelt"
                files << line.section(QLatin1Char(' '), -1).mid(2);
        }
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        prefix_ = work_.filePath(QStringLiteral("prefix"));
        const Run install =
            run(QStringLiteral(KRELT_CMAKE),
                {QStringLiteral("--install"), QStringLiteral(KRELT_BUILD_DIR), QStringLiteral("--prefix"), prefix_});
        VERIFY_RUN(install);
    }

    // A host outside the tree builds against the staged files alone, loads the staged plug-in and
    // reads the staged simulator.
    void host_reads_register_data()
    {
        // clang-format off
        QTest::addColumn<QString>("kind");
        QTest::newRow("cmake") << QStringLiteral("cmake");
        QTest::newRow("pkg-config") << QStringLiteral("pkg-config");
        // clang-format on
    }
    void host_reads_register()
    {
        QFETCH(QString, kind);
        build_and_verify_host(kind, work_.filePath(QStringLiteral("host-") + kind), prefix_, KRELT_QT_MAJOR,
                              program(prefix_, QStringLiteral("krelt-sim")));
    }

    // The installed krelt, told nothing, finds the plug-in where the install put it, also after the
    // prefix has moved; without it, it names that place.
    void installed_krelt_finds_its_plugin_data()
    {
        // clang-format off
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("as installed") << QStringLiteral("installed") << 0;
        QTest::newRow("prefix moved") << QStringLiteral("moved") << 0;
        QTest::newRow("plug-in missing") << QStringLiteral("no plug-in") << 3;
        // clang-format on
    }
    void installed_krelt_finds_its_plugin()
    {
        QFETCH(QString, layout);
        QFETCH(int, exit_code);
        const QString krelt_path = QStringLiteral(KRELT_INSTALL_BINDIR "/krelt" KRELT_TOOL_SUFFIX);
        const QString plugin_path = QStringLiteral(KRELT_INSTALL_PLUGIN);
        QString prefix = prefix_;
        if (layout != QLatin1String("installed")) {
            prefix = work_.filePath(QStringLiteral("elsewhere-")
                                    + QString(layout).replace(QLatin1Char(' '), QLatin1Char('-')));
            QVERIFY(copy_file(staged(krelt_path), prefix + QLatin1Char('/') + krelt_path));
            if (layout == QLatin1String("moved"))
                QVERIFY(copy_file(staged(plugin_path), prefix + QLatin1Char('/') + plugin_path));
        }

        const Run read =
            run(prefix + QLatin1Char('/') + krelt_path,
                {QStringLiteral("--offline"), QStringLiteral("read"), QStringLiteral("R100")}, plain_environment());
        QVERIFY2(read.exit_code == exit_code, read.describe());
        if (exit_code == 0)
            QVERIFY2(read.out.contains(QStringLiteral("R00100")), read.describe());
        else
            QVERIFY2(read.err.contains(QDir::cleanPath(prefix + QLatin1Char('/') + plugin_path)), read.describe());
    }

    // The staged dissector is the tree's, in the folder where tshark says it loads Lua plug-ins from;
    // the real tshark, told nothing, loads it from such a folder (a user's, as the system's is not
    // ours to write) as the protocol krelt, with its TCP port preference.
    void installed_dissector_loads()
    {
        const QString dissector = staged(QStringLiteral(KRELT_INSTALL_DISSECTOR));
        QFile staged_file(dissector), tree_file(QStringLiteral(KRELT_SOURCE_DISSECTOR));
        QVERIFY2(staged_file.open(QIODevice::ReadOnly) && tree_file.open(QIODevice::ReadOnly), qPrintable(dissector));
        QCOMPARE(staged_file.readAll(), tree_file.readAll());
        const QString home = work_.filePath(QStringLiteral("home"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        const Run folders = run(QStringLiteral(KRELT_TSHARK), {QStringLiteral("-G"), QStringLiteral("folders")}, env);
        VERIFY_RUN(folders);
        static const QRegularExpression lua_folder(QStringLiteral("^Global Lua Plugins:\\s*(\\S+)$"),
                                                   QRegularExpression::MultilineOption);
        const QRegularExpressionMatch global = lua_folder.match(folders.out);
        QVERIFY2(global.hasMatch(), qPrintable(folders.out));
        QCOMPARE(QStringLiteral("/usr/" KRELT_INSTALL_DISSECTOR),
                 global.captured(1) + QStringLiteral("/krelt_ascii.lua"));

        QVERIFY(copy_file(dissector, home + QStringLiteral("/.local/lib/wireshark/plugins/krelt_ascii.lua")));
        const Run protocols =
            run(QStringLiteral(KRELT_TSHARK), {QStringLiteral("-G"), QStringLiteral("protocols")}, env);
        VERIFY_RUN(protocols);
        QVERIFY2(protocols.out.contains(QStringLiteral("Krelt PLC ASCII protocol\tKRELT\tkrelt\n")),
                 protocols.describe().constData());
        const Run preferences =
            run(QStringLiteral(KRELT_TSHARK), {QStringLiteral("-G"), QStringLiteral("defaultprefs")}, env);
        VERIFY_RUN(preferences);
        QVERIFY2(preferences.out.contains(QStringLiteral("#krelt.tcp_port: 5020")), preferences.describe().constData());
    }

    // The Qt 5 and Qt 6 builds install into one prefix, and their packages side by side, because
    // every path of the Qt 6 build holds "qt6" and none of the Qt 5 build does (but the dissector's,
    // the same file from both). Each program comes
    // with its manual page, and krelt with its bash completion, under the program's own name.
    void installed_names_carry_the_qt_major()
    {
        const QStringList files = files_below(prefix_);
        QVERIFY(!files.isEmpty());
        for (const QString &file : files) {
            if (file == QLatin1String(KRELT_INSTALL_DISSECTOR))
                continue;  // one file for both majors, in its own package
            const bool marked = file.contains(QLatin1String("qt6"), Qt::CaseInsensitive);
            QVERIFY2(marked == (KRELT_QT_MAJOR == 6),
                     qPrintable(QStringLiteral("Qt %1 build installs %2").arg(qt_major, file)));
        }
        const QStringList programs = installed_programs(KRELT_QT_MAJOR);
        for (const QString &name : programs) {
            for (const QString &path : {QStringLiteral(KRELT_INSTALL_BINDIR "/") + name,
                                        QStringLiteral(KRELT_INSTALL_MANDIR "/") + name + QStringLiteral(".1.gz")})
                QVERIFY2(files.contains(path),
                         qPrintable(path + QStringLiteral(" is not installed:\n") + files.join('\n')));
        }
        // Each names itself by its installed name: --version, --help and its manual page.
        for (const QString &name : programs) {
            const QString path = staged(QStringLiteral(KRELT_INSTALL_BINDIR "/") + name);
            const Run version = run(path, {QStringLiteral("--version")});
            VERIFY_RUN(version);
            QVERIFY2(version.out.startsWith(name + QStringLiteral(" " KRELT_PROJECT_VERSION " (Qt ")),
                     version.describe());
            const Run help = run(path, {QStringLiteral("--help")});
            VERIFY_RUN(help);
            QVERIFY2(
                QRegularExpression(QStringLiteral("^[Uu]sage: ") + QRegularExpression::escape(name) + QLatin1Char(' '))
                    .match(help.out)
                    .hasMatch(),
                help.describe());
            const Run page = run(QStringLiteral("gzip"),
                                 {QStringLiteral("-dc"),
                                  staged(QStringLiteral(KRELT_INSTALL_MANDIR "/") + name + QStringLiteral(".1.gz"))});
            VERIFY_RUN(page);
            const QString roff_name = QString(name).replace(QLatin1Char('-'), QStringLiteral("\\-"));
            QVERIFY2(page.out.contains(QStringLiteral("\n.SH NAME\n") + roff_name + QStringLiteral(" \\- ")),
                     qPrintable(name));
            QVERIFY2(page.out.contains(QStringLiteral("\n.SH SYNOPSIS\n.B ") + roff_name + QLatin1Char('\n')),
                     qPrintable(name));
        }
        const QString completion = QStringLiteral(KRELT_INSTALL_COMPLETIONSDIR "/") + programs.first();
        QVERIFY2(files.contains(completion), qPrintable(completion));
        QFile script(staged(completion));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QVERIFY2(script.readAll().contains(("complete -F _krelt " + programs.first() + "\n").toLatin1()),
                 "the completion does not complete the installed program");
    }

    // cpack: three packages, each with its own files, its copyright file and changelog, the version
    // of the project with the Debian revision, and the dependencies a user needs.
    void debian_package_files_data()
    {
        // clang-format off
        const QString lib = QStringLiteral("usr/" KRELT_INSTALL_LIBDIR "/");
        const QString cmake_dir = lib + QStringLiteral("cmake/" KRELT_CMAKE_PACKAGE "/" KRELT_CMAKE_PACKAGE);
        QStringList tools_files;
        for (const QString &name : installed_programs(KRELT_QT_MAJOR))
            tools_files << QStringLiteral("usr/bin/") + name << QStringLiteral("usr/share/man/man1/%1.1.gz").arg(name);
        tools_files << QStringLiteral("usr/share/bash-completion/completions/") + installed_programs(KRELT_QT_MAJOR).first()
                    << QStringLiteral("usr/" KRELT_INSTALL_TAGMAP_PAGE);
        if (QByteArray(KRELT_INSTALL_SYSTEMD_UNIT).size() > 0)
            tools_files << QStringLiteral("usr/" KRELT_INSTALL_SYSTEMD_UNIT)
                        << QStringLiteral("usr/share/bash-completion/completions/") + installed_programs(KRELT_QT_MAJOR).last()
                        << QStringLiteral(KRELT_INSTALL_EXAMPLE_MAP);
        QStringList dev_files{lib + QStringLiteral(KRELT_FRAMEWORK_LIBRARY),
                              cmake_dir + QStringLiteral("Config.cmake"),
                              cmake_dir + QStringLiteral("ConfigVersion.cmake"),
                              cmake_dir + QStringLiteral("Targets.cmake"),
                              lib + QStringLiteral("pkgconfig/" KRELT_PKGCONFIG_NAME ".pc")};
        for (const QString &header : split_list(KRELT_FRAMEWORK_HEADER_NAMES))
            dev_files << QStringLiteral("usr/" KRELT_INSTALL_INCLUDE_ROOT "/krelt_ascii/") + header;
        dev_files << QStringLiteral("usr/share/doc/" KRELT_DEB_DEV "/README.md.gz")
                  << QStringLiteral("usr/share/doc/" KRELT_DEB_DEV "/host-contract.md.gz")
                  << QStringLiteral("usr/share/doc/" KRELT_DEB_DEV "/examples/minimal_host.cpp");
        const QString exact = QStringLiteral(KRELT_DEB_RUNTIME " (= " KRELT_PROJECT_VERSION "-1)");
        const QStringList qt_runtime = KRELT_QT_MAJOR == 5
                                           ? QStringList{"libqt5core5a", "libqt5network5", "libqt5serialport5"}
                                           : QStringList{"libqt6core6", "libqt6network6", "libqt6serialport6"};
        const QStringList qt_dev = KRELT_QT_MAJOR == 5 ? QStringList{"qtbase5-dev", "libqt5serialport5-dev"}
                                                       : QStringList{"qt6-base-dev", "qt6-serialport-dev"};
        // krelt-gateway's metrics endpoint.
        const QStringList metrics_runtime = QByteArray(KRELT_INSTALL_SYSTEMD_UNIT).size() > 0
                                                ? QStringList{"libprometheus-cpp-pull"}
                                                : QStringList{};

        // krelt-gateway's Sparkplug B payloads.
        const QStringList gateway_runtime =
            QByteArray(KRELT_INSTALL_SYSTEMD_UNIT).size() > 0 ? QStringList{"libprotobuf"} : QStringList{};
        QTest::addColumn<QString>("package");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("depends");  // each a package name, or a whole entry with its version
        QTest::addColumn<QStringList>("fields");   // "Field: value", as dpkg-deb -f shows it
        const QString same = QStringLiteral("Multi-Arch: same");
        QTest::newRow("runtime") << QStringLiteral(KRELT_DEB_RUNTIME)
                                 << QStringList{QStringLiteral("usr/" KRELT_INSTALL_PLUGIN)} << qt_runtime
                                 << QStringList{same, QStringLiteral("Provides: " KRELT_DEB_ABI)};
        QTest::newRow("tools") << QStringLiteral(KRELT_DEB_TOOLS) << tools_files
                               << (QStringList{exact} << qt_runtime.first() << QStringLiteral("libpcap0.8")
                                   << metrics_runtime << gateway_runtime)
                               << QStringList{};
        QTest::newRow("dev") << QStringLiteral(KRELT_DEB_DEV) << dev_files << (QStringList{exact} << qt_dev)
                             << QStringList{same};
        QTest::newRow("dissector") << QStringLiteral(KRELT_DEB_DISSECTOR)
                                   << QStringList{QStringLiteral("usr/" KRELT_INSTALL_DISSECTOR)} << QStringList{}
                                   << QStringList{same, QStringLiteral("Enhances: wireshark, tshark")};
        // clang-format on
    }
    void debian_package_files()
    {
        QFETCH(QString, package);
        QFETCH(QStringList, files);
        QFETCH(QStringList, depends);
        QFETCH(QStringList, fields);
        QByteArray failure;
        if (!build_debs(&failure))
            qWarning("%s", failure.constData());
        QVERIFY2(debs_.contains(package),
                 qPrintable(QStringLiteral("no package %1 among: %2").arg(package, debs_.keys().join(' '))));
        const QString deb = debs_.value(package);
        const QStringList listing = deb_files(deb, &failure);
        QVERIFY2(!listing.isEmpty(), failure.constData());

        files << QStringLiteral("usr/share/doc/%1/copyright").arg(package)
              << QStringLiteral("usr/share/doc/%1/changelog.Debian.gz").arg(package);
        for (const QString &path : files)
            QVERIFY2(listing.contains(path),
                     qPrintable(path + QStringLiteral(" is not in the package:\n") + listing.join('\n')));

        const auto field = [&](const char *name) {
            return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QLatin1String(name)}).out.trimmed();
        };
        QCOMPARE(field("Version"), QStringLiteral(KRELT_PROJECT_VERSION "-1"));
        const QStringList entries = field("Depends").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &wanted : depends) {
            const bool found = std::any_of(entries.cbegin(), entries.cend(), [&](const QString &entry) {
                const QString e = entry.trimmed();
                return wanted.contains(QLatin1Char(' ')) ? e == wanted
                                                         : e.section(QLatin1Char(' '), 0, 0).startsWith(wanted);
            });
            QVERIFY2(found, qPrintable(wanted + QStringLiteral(" is not in Depends: ") + entries.join(',')));
        }
        QVERIFY2(QRegularExpression(QStringLiteral("^.+ <[^@ ]+@[^@ ]+>$")).match(field("Maintainer")).hasMatch(),
                 qPrintable(field("Maintainer")));
        QVERIFY2(field("Homepage").startsWith(QLatin1String("https://")), qPrintable(field("Homepage")));
        for (const QString &wanted : fields) {
            const QString name = wanted.section(QStringLiteral(": "), 0, 0);
            QCOMPARE(name + QStringLiteral(": ") + field(qPrintable(name)), wanted);
        }
        if (package == QLatin1String(KRELT_DEB_TOOLS) && QByteArray(KRELT_INSTALL_EXAMPLE_MAP).size() > 0) {
            const Run conffiles =
                run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), deb, QStringLiteral("conffiles")});
            VERIFY_RUN(conffiles);
            QCOMPARE(conffiles.out, QStringLiteral("/" KRELT_INSTALL_EXAMPLE_MAP "\n"));
        }
    }

    // The debug information of each package's objects is in its -dbgsym package, under the build id
    // of the stripped object, as gdb and debuginfod look it up.
    void debian_debug_packages_data()
    {
        // clang-format off
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("object");
        QTest::newRow("runtime") << QStringLiteral(KRELT_DEB_RUNTIME) << QStringLiteral("usr/" KRELT_INSTALL_PLUGIN);
        QTest::newRow("tools") << QStringLiteral(KRELT_DEB_TOOLS) << QStringLiteral("usr/bin/") + installed_programs(KRELT_QT_MAJOR).first();
        // clang-format on
    }
    void debian_debug_packages()
    {
        QFETCH(QString, package);
        QFETCH(QString, object);
        QByteArray failure;
        QVERIFY2(unpack_debs(&failure), failure.constData());
        const QString ddeb = ddebs_.value(package + QStringLiteral("-dbgsym"));
        QVERIFY2(!ddeb.isEmpty(), qPrintable(QStringLiteral("no -dbgsym package among: ") + ddebs_.keys().join(' ')));
        const Run notes = run(QStringLiteral("readelf"), {QStringLiteral("-n"), unpacked_ + QLatin1Char('/') + object});
        VERIFY_RUN(notes);
        const QRegularExpressionMatch id =
            QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]{2})([0-9a-f]+)")).match(notes.out);
        QVERIFY2(id.hasMatch(), notes.describe());
        const Run sections =
            run(QStringLiteral("readelf"), {QStringLiteral("-S"), unpacked_ + QLatin1Char('/') + object});
        QVERIFY2(!sections.out.contains(QLatin1String(".debug_info")), "the packaged object is not stripped");
        QVERIFY(
            deb_files(ddeb, &failure)
                .contains(QStringLiteral("usr/lib/debug/.build-id/%1/%2.debug").arg(id.captured(1), id.captured(2))));
    }

    // The packages hold no file in common (dpkg would refuse the second), and each changelog's
    // latest entry is the package's version.
    void debian_packages_share_no_file()
    {
        QByteArray failure;
        QVERIFY2(unpack_debs(&failure), failure.constData());
        QMap<QString, QString> owner;
        for (auto it = debs_.cbegin(); it != debs_.cend(); ++it) {
            const QStringList listing = deb_files(it.value(), &failure);
            QVERIFY2(!listing.isEmpty(), failure.constData());
            for (const QString &file : listing) {
                QVERIFY2(!owner.contains(file), qPrintable(file + QStringLiteral(" is in ") + owner.value(file)
                                                           + QStringLiteral(" and in ") + it.key()));
                owner.insert(file, it.key());
            }
            const Run changelog =
                run(QStringLiteral("gzip"),
                    {QStringLiteral("-dc"),
                     unpacked_ + QStringLiteral("/usr/share/doc/%1/changelog.Debian.gz").arg(it.key())});
            VERIFY_RUN(changelog);
            const QRegularExpressionMatch head =
                QRegularExpression(QStringLiteral("^(\\S+) \\(([^)]+)\\) \\w+; urgency=")).match(changelog.out);
            QVERIFY2(head.hasMatch(), qPrintable(changelog.out));
            QCOMPARE(head.captured(2), QStringLiteral(KRELT_PROJECT_VERSION "-1"));
        }
    }

    // lintian --pedantic finds no error and no warning; each information tag it still gives is one
    // the packaging notes of the building page name.
    void debian_lintian()
    {
        QByteArray failure;
        QVERIFY2(build_debs(&failure), failure.constData());
        const Run lintian = run(QStringLiteral("lintian"),
                                QStringList{QStringLiteral("--pedantic"), QStringLiteral("-I")} + debs_.values());
        qInfo("lintian --pedantic -I on %s:\n%s", qPrintable(debs_.keys().join(' ')),
              qPrintable(lintian.out + lintian.err));
        QVERIFY2(lintian.exit_code >= 0, lintian.describe());
        QFile page(QStringLiteral(KRELT_SOURCE_DIR "/") + QLatin1String(building_page));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString notes = QString::fromUtf8(page.readAll()).section(QStringLiteral("### Packaging notes"), 1);
        QVERIFY2(!notes.isEmpty(), "the building page has no section \"### Packaging notes\"");
        static const QRegularExpression tag_line(QStringLiteral("^([EWIPX]): [^:]+: (\\S+)"),
                                                 QRegularExpression::MultilineOption);
        QStringList problems;
        for (auto it = tag_line.globalMatch(lintian.out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(1) == QLatin1String("E") || m.captured(1) == QLatin1String("W"))
                problems << m.captured(0);
            else if (!notes.contains(QLatin1Char('`') + m.captured(2) + QLatin1Char('`')))
                problems << m.captured(0) + QStringLiteral("   (not named in the packaging notes)");
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // The packages unpacked into a scratch root: a host builds against them outside the tree and
    // reads the packaged simulator through the packaged plug-in; the packaged krelt finds its plug-in
    // and reads its version tag.
    void debian_unpacked_host_data()
    {
        // clang-format off
        QTest::addColumn<QString>("kind");
        QTest::newRow("cmake") << QStringLiteral("cmake");
        QTest::newRow("pkg-config") << QStringLiteral("pkg-config");
        // clang-format on
    }
    void debian_unpacked_host()
    {
        QFETCH(QString, kind);
        QByteArray failure;
        QVERIFY2(unpack_debs(&failure), failure.constData());
        const QString usr = unpacked_ + QStringLiteral("/usr");
        build_and_verify_host(kind, work_.filePath(QStringLiteral("deb-host-") + kind), usr, KRELT_QT_MAJOR,
                              program(usr, QStringLiteral("krelt-sim")));
    }
    void debian_unpacked_krelt()
    {
        QByteArray failure;
        QVERIFY2(unpack_debs(&failure), failure.constData());
        const QString usr = unpacked_ + QStringLiteral("/usr");
        const Run read =
            run(program(usr, QStringLiteral("krelt")),
                {QStringLiteral("--offline"), QStringLiteral("read"), QStringLiteral("R100")}, plain_environment());
        VERIFY_RUN(read);
        QVERIFY2(read.out.contains(QStringLiteral("R00100")), read.describe());
        const QString plugin = usr + QStringLiteral("/" KRELT_INSTALL_PLUGIN);
        const Run version = run(program(usr, QStringLiteral("krelt")),
                                {QStringLiteral("--version"), QStringLiteral("--plugin"), plugin});
        VERIFY_RUN(version);
        QCOMPARE(version.out.split(QLatin1Char('\n')).value(1),
                 plugin + QStringLiteral(": krelt_ascii plug-in " KRELT_PROJECT_VERSION " for Qt " KRELT_QT_VERSION));
    }

    // The building page's recipes, run as written with the names they start from: src (this tree),
    // build (this build), prefix (a scratch folder) and qt (this build's major), in an empty folder.
    void readme_recipes_data()
    {
        // clang-format off
        QTest::addColumn<QString>("recipe");
        QTest::newRow("install") << QStringLiteral("install");
        QTest::newRow("find_package host") << QStringLiteral("find_package host");
        QTest::newRow("pkg-config host") << QStringLiteral("pkg-config host");
        // clang-format on
    }
    void readme_recipes()
    {
        QFETCH(QString, recipe);
        QString error;
        const QString script = readme_recipe(recipe, &error);
        QVERIFY2(!script.isEmpty(), qPrintable(error));
        const QString dir = work_.filePath(QStringLiteral("recipes"));
        const QString prefix = work_.filePath(QStringLiteral("recipe-prefix"));
        QVERIFY(QDir().mkpath(dir));
        QProcessEnvironment env = plain_environment();
        env.insert(QStringLiteral("src"), QStringLiteral(KRELT_SOURCE_DIR));
        env.insert(QStringLiteral("build"), QStringLiteral(KRELT_BUILD_DIR));
        env.insert(QStringLiteral("prefix"), prefix);
        env.insert(QStringLiteral("qt"), qt_major);
        const Run ran = run(QStringLiteral("bash"),
                            {QStringLiteral("-euo"), QStringLiteral("pipefail"), QStringLiteral("-c"),
                             QStringLiteral("cd \"$0\"\n") + script, dir},
                            env);
        VERIFY_RUN(ran);

        const QString plugin = prefix + QStringLiteral("/" KRELT_INSTALL_PLUGIN);
        QVERIFY2(QFileInfo(plugin).isFile(), qPrintable(plugin + QStringLiteral(" is not installed")));
        if (recipe == QLatin1String("find_package host")) {
            verify_host_reads(dir + QStringLiteral("/host-build/krelt_example_host"), KRELT_QT_MAJOR,
                              program(prefix, QStringLiteral("krelt-sim")), plugin);
        } else if (recipe == QLatin1String("pkg-config host")) {
            // minimal_host reads R100 to R103 and prints their bytes, low byte first.
            SimProcess sim(program(prefix, QStringLiteral("krelt-sim")));
            QVERIFY2(sim.start({QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--load"),
                                write_load_file()}),
                     sim.error_text());
            const QString peer = QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port());
            const Run read = run(dir + QStringLiteral("/minimal_host"), {peer, plugin}, plain_environment());
            VERIFY_RUN(read);
            QCOMPARE(read.out, QStringLiteral("PLC1 on %1: status 0x0, data 5c 2a 00 00 00 00 00 00\n").arg(peer));
            QVERIFY(sim.stop());
        }
    }

    // The README's quick start of the host author, run as written at the top of the tree (its build/,
    // examples/ and docs/, in a scratch folder that is also HOME): it installs into $HOME/krelt and
    // builds the minimal host there with pkg-config, which then reads the simulator.
    void readme_quick_start_host()
    {
        if (KRELT_QT_MAJOR != 5)
            QSKIP("the quick start names the Qt 5 build's package");
        QString error;
        const QString script =
            block_after(QStringLiteral("README.md"), QStringLiteral("<!-- quick start: host -->"), &error);
        QVERIFY2(!script.isEmpty(), qPrintable(error));
        const QString top = work_.filePath(QStringLiteral("quick-start"));
        QVERIFY(QDir().mkpath(top));
        for (const auto &[name, target] : {std::pair<QString, QString>{"build", KRELT_BUILD_DIR},
                                           {"examples", KRELT_SOURCE_DIR "/examples"},
                                           {"docs", KRELT_SOURCE_DIR "/docs"}})
            QVERIFY(QFile::link(target, top + QLatin1Char('/') + name));
        QProcessEnvironment env = plain_environment();
        env.insert(QStringLiteral("HOME"), top);
        const Run ran = run(QStringLiteral("bash"),
                            {QStringLiteral("-euo"), QStringLiteral("pipefail"), QStringLiteral("-c"),
                             QStringLiteral("cd \"$0\"\n") + script, top},
                            env);
        VERIFY_RUN(ran);
        const QString plugin = top + QStringLiteral("/krelt/" KRELT_INSTALL_PLUGIN);
        SimProcess sim(program(top + QStringLiteral("/krelt"), QStringLiteral("krelt-sim")));
        QVERIFY2(
            sim.start({QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--load"), write_load_file()}),
            sim.error_text());
        const QString peer = QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port());
        const Run read = run(top + QStringLiteral("/minimal_host"), {peer, plugin}, plain_environment());
        VERIFY_RUN(read);
        QCOMPARE(read.out, QStringLiteral("PLC1 on %1: status 0x0, data 5c 2a 00 00 00 00 00 00\n").arg(peer));
        QVERIFY(sim.stop());
    }

    // The building page's CMakeLists.txt of a host is that of host_project/.
    void readme_cmake_lines_are_the_host_projects()
    {
        QString error;
        const QString lines = readme_recipe(QStringLiteral("host CMakeLists.txt"), &error);
        QVERIFY2(!lines.isEmpty(), qPrintable(error));
        QFile file(QStringLiteral(KRELT_HOST_PROJECT "/CMakeLists.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto simplified = [](const QString &text) {
            QStringList out;
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                const QString code = line.section(QLatin1Char('#'), 0, 0).simplified();
                if (!code.isEmpty())
                    out << code;
            }
            return out;
        };
        const QStringList project = simplified(QString::fromUtf8(file.readAll()));
        for (const QString &line : simplified(lines))
            QVERIFY2(project.contains(line),
                     qPrintable(line + QStringLiteral(" is not in host_project/CMakeLists.txt")));
    }

    // This build and the other major's, installed into one prefix: neither overwrites a file of the
    // other, and a host of each major builds against it and reads through its own plug-in.
    void both_majors_in_one_prefix()
    {
        const QString other_only = work_.filePath(QStringLiteral("other-only"));
        const QString both = work_.filePath(QStringLiteral("both"));
        const auto install = [](const QString &build, const QString &prefix, const QString &component) {
            QStringList args{QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix};
            if (!component.isEmpty())
                args << QStringLiteral("--component") << component;
            return run(QStringLiteral(KRELT_CMAKE), args);
        };
        for (const QString &component : {QStringLiteral("runtime"), QStringLiteral("dev")}) {
            VERIFY_RUN(install(QStringLiteral(KRELT_OTHER_BUILD), other_only, component));
            VERIFY_RUN(install(QStringLiteral(KRELT_OTHER_BUILD), both, component));
        }
        VERIFY_RUN(install(QStringLiteral(KRELT_BUILD_DIR), both, QString()));

        const QStringList mine = files_below(prefix_);
        const QStringList others = files_below(other_only);
        QVERIFY(!others.isEmpty());
        for (const QString &file : others)
            QVERIFY2(!mine.contains(file), qPrintable(file + QStringLiteral(" is installed by both builds")));
        QCOMPARE(files_below(both).size(), mine.size() + others.size());

        for (const int major : {KRELT_QT_MAJOR, KRELT_OTHER_QT_MAJOR}) {
            build_and_verify_host(QStringLiteral("cmake"),
                                  work_.filePath(QStringLiteral("both-host-cmake-%1").arg(major)), both, major,
                                  program(both, QStringLiteral("krelt-sim")));
            build_and_verify_host(QStringLiteral("pkg-config"),
                                  work_.filePath(QStringLiteral("both-host-pc-%1").arg(major)), both, major,
                                  program(both, QStringLiteral("krelt-sim")));
        }
    }

    // Each major's plug-in in a host of the other major, and the other major's in krelt: a refusal
    // that names both Qt versions and a clean exit, not a crash.
    void wrong_major_plugin_refused_data()
    {
        // clang-format off
        const QString mine = QStringLiteral(KRELT_QT_VERSION);
        const QString other = QStringLiteral(KRELT_OTHER_QT_VERSION);
        const QString refusal = QStringLiteral("krelt_ascii: refused to run in this host: the plug-in is built for "
                                               "Qt %1, the host runs Qt %2; load %3, the plug-in built for Qt %4");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("line");
        QTest::newRow("host of this Qt, the other Qt's plug-in")
            << QStringLiteral(KRELT_MINIMAL_HOST) << QStringLiteral(KRELT_OTHER_PLUGIN)
            << refusal.arg(other, mine, plugin_file_name(KRELT_QT_MAJOR)).arg(KRELT_QT_MAJOR);
        QTest::newRow("host of the other Qt, this plug-in")
            << QStringLiteral(KRELT_OTHER_HOST) << QStringLiteral(KRELT_BUILD_DIR "/") + plugin_file_name(KRELT_QT_MAJOR)
            << refusal.arg(mine, other, plugin_file_name(KRELT_OTHER_QT_MAJOR)).arg(KRELT_OTHER_QT_MAJOR);
        QTest::newRow("krelt, the other Qt's plug-in")
            << QStringLiteral("krelt") << QStringLiteral(KRELT_OTHER_PLUGIN)
            << QStringLiteral("krelt: refused the driver plug-in %1: it is built for Qt %2, and krelt runs on Qt %3")
                   .arg(QStringLiteral(KRELT_OTHER_PLUGIN), other, mine);
        // clang-format on
    }
    void wrong_major_plugin_refused()
    {
        QFETCH(QString, host);
        QFETCH(QString, plugin);
        QFETCH(QString, line);
        QVERIFY2(QFileInfo(plugin).isFile(), qPrintable(plugin));
        Run refused;
        if (host == QLatin1String("krelt")) {
            refused = run(QStringLiteral(KRELT_BUILD_DIR "/krelt" KRELT_TOOL_SUFFIX),
                          {QStringLiteral("--offline"), QStringLiteral("--plugin"), plugin, QStringLiteral("read"),
                           QStringLiteral("R100")});
        } else {
            // The example hosts connect their link before create_drvlib: a simulator to connect to.
            SimProcess sim(program(prefix_, QStringLiteral("krelt-sim")));
            QVERIFY2(sim.start(), sim.error_text());
            refused = run(host, {QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port()), plugin}, plain_environment());
            QVERIFY(sim.stop());
        }
        QVERIFY2(refused.exit_code == 3, refused.describe());  // -2 would be a crash
        QVERIFY2(refused.err.split(QLatin1Char('\n')).contains(line),
                 qPrintable(QStringLiteral("no line\n") + line + QLatin1Char('\n') + refused.describe()));
    }

    // A plug-in's version and Qt, read by standard tools from its file, and by krelt without loading it.
    void plugin_version_readable_data()
    {
        // clang-format off
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("tag");
        QTest::newRow("this Qt") << QStringLiteral(KRELT_BUILD_DIR "/") + plugin_file_name(KRELT_QT_MAJOR)
                                 << QStringLiteral("krelt_ascii plug-in " KRELT_PROJECT_VERSION " for Qt " KRELT_QT_VERSION);
        QTest::newRow("the other Qt") << QStringLiteral(KRELT_OTHER_PLUGIN)
                                      << QStringLiteral("krelt_ascii plug-in " KRELT_PROJECT_VERSION " for Qt " KRELT_OTHER_QT_VERSION);
        // clang-format on
    }
    void plugin_version_readable()
    {
        QFETCH(QString, plugin);
        QFETCH(QString, tag);
        const Run strings = run(QStringLiteral("strings"), {plugin});
        VERIFY_RUN(strings);
        QVERIFY2(strings.out.split(QLatin1Char('\n')).contains(tag),
                 qPrintable(QStringLiteral("strings shows no ") + tag));
        const Run version = run(QStringLiteral(KRELT_BUILD_DIR "/krelt" KRELT_TOOL_SUFFIX),
                                {QStringLiteral("--version"), QStringLiteral("--plugin"), plugin});
        VERIFY_RUN(version);
        QCOMPARE(version.out, QStringLiteral("krelt" KRELT_TOOL_SUFFIX " " KRELT_PROJECT_VERSION
                                             " (Qt " KRELT_QT_VERSION ")\n%1: %2\n")
                                  .arg(plugin, tag));
    }
};

QTEST_GUILESS_MAIN(PackageInstallTest)
#include "package_install_test.moc"
