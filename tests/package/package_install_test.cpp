// The installed package as a host meets it. Each run stages `cmake --install` of this build into a
// temporary prefix, then: builds the example host in host_project/ outside the tree, once with
// find_package(KreltAscii) and once with pkg-config, and runs it against the staged krelt-sim; runs
// the staged krelt with no hint where the plug-in is; builds the Debian package and reads it back.
#include "tests/support_common/program_run.h"
#include "tests/support_common/sim_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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

// QTest cuts a failure message at about 1 kB: the step's whole output goes to the log first.
#define VERIFY_RUN(result)                                                                                  \
    do {                                                                                                    \
        if (!(result).ok())                                                                                 \
            qWarning("%s", (result).describe().constData());                                                \
        QVERIFY2((result).ok(), qPrintable((result).command + QStringLiteral(" failed (output above)")));   \
    } while (false)

const QString host_source = QStringLiteral(KRELT_HOST_PROJECT "/main.cpp");
const quint16 r100_value = 0x2A5C;  // two different bytes, so that their order shows

} // namespace

class PackageInstallTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work_;
    QString prefix_;

    QString staged(const QString &relative) const { return prefix_ + QLatin1Char('/') + relative; }

    // Builds main.cpp of host_project into `dir` the way `kind` says; returns the program's path or
    // an empty string, with the failing step in *failure.
    QString build_host(const QString &kind, const QString &dir, QByteArray *failure) const
    {
        if (kind == QLatin1String("cmake")) {
            const Run configure = run(QStringLiteral(KRELT_CMAKE),
                                      {QStringLiteral("-S"), QStringLiteral(KRELT_HOST_PROJECT), QStringLiteral("-B"), dir,
                                       QStringLiteral("-DCMAKE_BUILD_TYPE=Release"),
                                       QStringLiteral("-DCMAKE_CXX_COMPILER=" KRELT_CXX),
                                       QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix_});
            if (!configure.ok())
                return *failure = configure.describe(), QString();
            const Run build = run(QStringLiteral(KRELT_CMAKE), {QStringLiteral("--build"), dir, QStringLiteral("-j2")});
            if (!build.ok())
                return *failure = build.describe(), QString();
            return dir + QStringLiteral("/krelt_example_host");
        }

        // pkg-config: the compiler line a Makefile would have, and moc of the Qt the package names.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PKG_CONFIG_PATH"), staged(QStringLiteral(KRELT_INSTALL_LIBDIR "/pkgconfig")));
        const auto pkg_config = [&](const QStringList &args) {
            return run(QStringLiteral("pkg-config"), args + QStringList{QStringLiteral("krelt_ascii")}, env);
        };
        const Run flags = pkg_config({QStringLiteral("--cflags"), QStringLiteral("--libs")});
        const Run plugin = pkg_config({QStringLiteral("--variable=plugin")});
        const Run qt_major = pkg_config({QStringLiteral("--variable=qt_major")});
        for (const Run *step : {&flags, &plugin, &qt_major}) {
            if (!step->ok())
                return *failure = step->describe(), QString();
        }
        QDir().mkpath(dir);
        const Run moc = run(QStringLiteral(KRELT_MOC), {host_source, QStringLiteral("-o"), dir + QStringLiteral("/main.moc")});
        if (!moc.ok())
            return *failure = moc.describe(), QString();
        const QString program = dir + QStringLiteral("/krelt_example_host");
        const QStringList args = QStringList{QStringLiteral("-std=c++17"), QStringLiteral("-I") + dir,
                                             QStringLiteral("-DKRELT_ASCII_PLUGIN=\"%1\"").arg(plugin.out.trimmed()),
                                             QStringLiteral("-DKRELT_ASCII_QT_MAJOR=") + qt_major.out.trimmed(),
                                             host_source}
                                 + QProcess::splitCommand(flags.out.trimmed())
                                 + QStringList{QStringLiteral("-o"), program};
        const Run compile = run(QStringLiteral(KRELT_CXX), args);
        if (!compile.ok())
            return *failure = compile.describe(), QString();
        return program;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        prefix_ = work_.filePath(QStringLiteral("prefix"));
        const Run install = run(QStringLiteral(KRELT_CMAKE), {QStringLiteral("--install"), QStringLiteral(KRELT_BUILD_DIR),
                                                              QStringLiteral("--prefix"), prefix_});
        VERIFY_RUN(install);
    }

    // A host outside the tree builds against the staged files alone, loads the staged plug-in and
    // reads the staged simulator.
    void host_reads_register_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cmake") << QStringLiteral("cmake");
        QTest::newRow("pkg-config") << QStringLiteral("pkg-config");
    }
    void host_reads_register()
    {
        QFETCH(QString, kind);
        QByteArray failure;
        const QString host = build_host(kind, work_.filePath(QStringLiteral("host-") + kind), &failure);
        if (host.isEmpty())
            qWarning("%s", failure.constData());
        QVERIFY2(!host.isEmpty(), "the host did not build (output above)");

        const QString load_file = work_.filePath(QStringLiteral("registers.txt"));
        QFile file(load_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("1 R100 0x%1\n").arg(r100_value, 4, 16, QLatin1Char('0')).toLatin1());
        file.close();
        SimProcess sim(staged(QStringLiteral(KRELT_INSTALL_BINDIR "/krelt-sim")));
        QVERIFY2(sim.start({QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--load"), load_file}),
                 sim.error_text());

        const Run read = run(host, {QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port())}, plain_environment());
        VERIFY_RUN(read);
        const QString expected = QString::asprintf("R100 0x%04X on Qt %d.", unsigned(r100_value), KRELT_QT_MAJOR);
        QVERIFY2(read.out.startsWith(expected), read.describe());
        const QString plugin = QDir::cleanPath(staged(QStringLiteral(KRELT_INSTALL_PLUGIN)));
        QVERIFY2(QDir::cleanPath(read.out.section(QStringLiteral(" from "), 1).trimmed()) == plugin, read.describe());
        QVERIFY(sim.stop());
    }

    // The installed krelt, told nothing, finds the plug-in where the install put it, also after the
    // prefix has moved; without it, it names that place.
    void installed_krelt_finds_its_plugin_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("as installed") << QStringLiteral("installed") << 0;
        QTest::newRow("prefix moved") << QStringLiteral("moved") << 0;
        QTest::newRow("plug-in missing") << QStringLiteral("no plug-in") << 3;
    }
    void installed_krelt_finds_its_plugin()
    {
        QFETCH(QString, layout);
        QFETCH(int, exit_code);
        const QString krelt_path = QStringLiteral(KRELT_INSTALL_BINDIR "/krelt");
        const QString plugin_path = QStringLiteral(KRELT_INSTALL_PLUGIN);
        QString prefix = prefix_;
        if (layout != QLatin1String("installed")) {
            prefix = work_.filePath(QStringLiteral("elsewhere-") + QString(layout).replace(QLatin1Char(' '), QLatin1Char('-')));
            QVERIFY(copy_file(staged(krelt_path), prefix + QLatin1Char('/') + krelt_path));
            if (layout == QLatin1String("moved"))
                QVERIFY(copy_file(staged(plugin_path), prefix + QLatin1Char('/') + plugin_path));
        }

        const Run read = run(prefix + QLatin1Char('/') + krelt_path,
                             {QStringLiteral("--offline"), QStringLiteral("read"), QStringLiteral("R100")},
                             plain_environment());
        QVERIFY2(read.exit_code == exit_code, read.describe());
        if (exit_code == 0)
            QVERIFY2(read.out.contains(QStringLiteral("R00100")), read.describe());
        else
            QVERIFY2(read.err.contains(QDir::cleanPath(prefix + QLatin1Char('/') + plugin_path)), read.describe());
    }

    // The staged dissector is the tree's, and the real tshark loads it as the protocol krelt, with
    // its TCP port preference.
    void installed_dissector_loads()
    {
        const QString dissector = staged(QStringLiteral(KRELT_INSTALL_DISSECTOR));
        QFile staged_file(dissector), tree_file(QStringLiteral(KRELT_SOURCE_DISSECTOR));
        QVERIFY2(staged_file.open(QIODevice::ReadOnly) && tree_file.open(QIODevice::ReadOnly), qPrintable(dissector));
        QCOMPARE(staged_file.readAll(), tree_file.readAll());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), work_.filePath(QStringLiteral("home")));  // no user's plug-ins
        const Run protocols = run(QStringLiteral(KRELT_TSHARK),
                                  {QStringLiteral("-G"), QStringLiteral("protocols"), QStringLiteral("-X"),
                                   QStringLiteral("lua_script:") + dissector}, env);
        VERIFY_RUN(protocols);
        QVERIFY2(protocols.out.contains(QStringLiteral("Krelt PLC ASCII protocol\tKRELT\tkrelt\n")),
                 protocols.describe().constData());
        const Run preferences = run(QStringLiteral(KRELT_TSHARK),
                                    {QStringLiteral("-G"), QStringLiteral("defaultprefs"), QStringLiteral("-X"),
                                     QStringLiteral("lua_script:") + dissector}, env);
        VERIFY_RUN(preferences);
        QVERIFY2(preferences.out.contains(QStringLiteral("#krelt.tcp_port: 5020")), preferences.describe().constData());
    }

    // cpack -G DEB: the package holds what the install lays out, under /usr, and depends on the Qt
    // runtime packages of the Qt it was built for.
    void debian_package()
    {
        const QString out = work_.filePath(QStringLiteral("deb"));
        const Run cpack = run(QStringLiteral(KRELT_CPACK),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                               QStringLiteral(KRELT_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), out});
        VERIFY_RUN(cpack);
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = out + QLatin1Char('/') + debs.first();

        const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        VERIFY_RUN(listing);
        QStringList files;
        for (const QString &line : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            files << line.section(QLatin1Char(' '), -1);  // "-rwxr-xr-x root/root 123 date time ./usr/bin/krelt"
        const QString lib = QStringLiteral("./usr/" KRELT_INSTALL_LIBDIR "/");
        QStringList expected{QStringLiteral("./usr/" KRELT_INSTALL_BINDIR "/krelt"),
                             QStringLiteral("./usr/" KRELT_INSTALL_BINDIR "/krelt-sim"),
                             QStringLiteral("./usr/" KRELT_INSTALL_PLUGIN),
                             lib + QStringLiteral(KRELT_FRAMEWORK_LIBRARY),
                             lib + QStringLiteral("cmake/KreltAscii/KreltAsciiConfig.cmake"),
                             lib + QStringLiteral("cmake/KreltAscii/KreltAsciiConfigVersion.cmake"),
                             lib + QStringLiteral("cmake/KreltAscii/KreltAsciiTargets.cmake"),
                             lib + QStringLiteral("pkgconfig/krelt_ascii.pc"),
                             QStringLiteral("./usr/" KRELT_INSTALL_DISSECTOR)};
        for (const QString &header : QStringLiteral(KRELT_FRAMEWORK_HEADER_NAMES).split(QLatin1Char(',')))
            expected << QStringLiteral("./usr/" KRELT_INSTALL_INCLUDEDIR "/krelt_ascii/") + header;
        for (const QString &path : expected)
            QVERIFY2(files.contains(path), qPrintable(path + QStringLiteral(" is not in the package:\n") + listing.out));

        const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
        VERIFY_RUN(depends);
        QStringList names;
        for (const QString &entry : depends.out.split(QLatin1Char(','), Qt::SkipEmptyParts))
            names << entry.trimmed().section(QLatin1Char(' '), 0, 0);
        // libpcap writes the captures of krelt and krelt-sim.
        const QStringList runtime = KRELT_QT_MAJOR == 5
                                           ? QStringList{"libqt5core5a", "libqt5network5", "libqt5serialport5", "libpcap0.8"}
                                           : QStringList{"libqt6core6", "libqt6network6", "libqt6serialport6", "libpcap0.8"};
        for (const QString &package : runtime) {
            const bool named = std::any_of(names.cbegin(), names.cend(),
                                           [&](const QString &name) { return name.startsWith(package); });
            QVERIFY2(named, qPrintable(package + QStringLiteral(" is not in Depends: ") + depends.out));
        }
    }
};

QTEST_GUILESS_MAIN(PackageInstallTest)
#include "package_install_test.moc"
