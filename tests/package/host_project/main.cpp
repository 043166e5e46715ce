// SPDX-License-Identifier: Apache-2.0
// An example host built against an installed krelt_ascii: loads the installed plug-in, reads R100 of
// station 1 over TCP and prints it with the Qt it runs on.
//
//   krelt_example_host HOST:PORT [PLUGIN]   prints "R100 0x1234 on Qt 5.15.8 from PLUGIN"
//
// PLUGIN defaults to the installed plug-in; another one, such as the other Qt major's, may be named.
//
// Built with CMake (find_package(KreltAscii)) or with pkg-config (krelt_ascii.pc); either build passes
// the plug-in's path as KRELT_ASCII_PLUGIN and the package's Qt major as KRELT_ASCII_QT_MAJOR.
#include <krelt_ascii/drvlib_entry.h>

#include <QCoreApplication>
#include <QLibrary>
#include <QTimer>

#include <cstdio>

#if !defined(KRELT_ASCII_PLUGIN) || !defined(KRELT_ASCII_QT_MAJOR)
#error "define KRELT_ASCII_PLUGIN (the installed plug-in's path) and KRELT_ASCII_QT_MAJOR"
#endif
static_assert(QT_VERSION_MAJOR == KRELT_ASCII_QT_MAJOR, "the package was built for another Qt major");

// A class of the host's own, so that its build must run moc.
class RegisterReader : public QObject
{
    Q_OBJECT
public:
    QString plugin;
public slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status)
    {
        Q_UNUSED(unit_name)
        Q_UNUSED(link_name)
        if (status != 0 || ba.size() != 2) {
            std::fprintf(stderr, "read failed: status 0x%X, %d bytes\n", unsigned(status), int(ba.size()));
            QCoreApplication::exit(1);
            return;
        }
        const unsigned value = quint8(ba.at(0)) | unsigned(quint8(ba.at(1))) << 8;  // little-endian
        std::printf("R100 0x%04X on Qt %s from %s\n", value, qVersion(), qPrintable(plugin));
        QCoreApplication::exit(0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString peer = app.arguments().value(1);
    const int colon = peer.lastIndexOf(QLatin1Char(':'));
    if (colon < 1) {
        std::fprintf(stderr, "usage: krelt_example_host HOST:PORT [PLUGIN]\n");
        return 2;
    }
    const QString plugin = app.arguments().value(2, QStringLiteral(KRELT_ASCII_PLUGIN));

    QLibrary library(plugin);
    const auto create_drvlib = reinterpret_cast<CreateDrvlibFunction>(library.resolve(create_drvlib_symbol));
    if (!create_drvlib) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(plugin), qPrintable(library.errorString()));
        return 3;
    }

    DrvEthernet link;
    link.connectToHost(peer.left(colon), quint16(peer.mid(colon + 1).toUInt()));
    if (!link.waitForConnected(5000)) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", qPrintable(peer), qPrintable(link.errorString()));
        return 3;
    }
    DrvBase &settings = link;
    settings.reply_timeout_ms = 2000;
    settings.retry_count = 1;
    settings.send_delay_ms = 0;

    DrvInterface *driver = create_drvlib(QStringLiteral("example"), nullptr, &link);
    if (!driver) {
        std::fprintf(stderr, "%s made no driver\n", qPrintable(plugin));
        return 3;
    }
    QStringList units;
    driver->listed_units = &units;
    RegisterReader reader;
    reader.plugin = plugin;
    QObject::connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), &reader,
                     SLOT(on_response(QString, QString, QByteArray, int)), Qt::QueuedConnection);
    QMetaObject::invokeMethod(driver, "SigGetValuesByteArray", Q_ARG(QString, QStringLiteral("PLC1")),
                              Q_ARG(QString, peer), Q_ARG(int, 1), Q_ARG(QString, QStringLiteral("R")), Q_ARG(int, 100),
                              Q_ARG(int, 2), Q_ARG(int, 16), Q_ARG(int, 1));
    QTimer::singleShot(20000, &app, [] {
        std::fprintf(stderr, "no answer from the driver\n");
        QCoreApplication::exit(4);
    });
    const int code = app.exec();
    delete driver;  // before the link
    return code;
}

#include "main.moc"
