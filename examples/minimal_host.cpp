// SPDX-License-Identifier: Apache-2.0
// A minimal host of the driver plug-in: loads it, creates a driver on a TCP
// link, reads four registers from R100 of station 1 and prints the answer.
//
//   minimal_host HOST:PORT [PLUGIN]     (PLUGIN defaults to $KRELT_PLUGIN, then the plug-in of
//                                        this host's Qt: libkrelt_ascii.so or libkrelt_ascii_qt6.so)
//
// Build it against an installed krelt_ascii (the pkg-config recipe of the README), or in the tree
// with the CMake target drv_framework.
#include <krelt_ascii/drvlib_entry.h>

#include <QCoreApplication>
#include <QLibrary>

#include <cstdio>

// Receives the driver's answers. One request, one SigResponse.
class AnswerPrinter : public QObject
{
    Q_OBJECT
public slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status)
    {
        std::printf("%s on %s: status 0x%X, data %s\n", qPrintable(unit_name), qPrintable(link_name), unsigned(status),
                    ba.toHex(' ').constData());
        QCoreApplication::exit(status == 0 ? 0 : 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !args.at(1).contains(QLatin1Char(':'))) {
        std::fprintf(stderr, "usage: minimal_host HOST:PORT [PLUGIN]\n");
        return 2;
    }
    const QString peer = args.at(1);
    // The plug-in must be built for the Qt this host runs on.
#if QT_VERSION_MAJOR == 5
    const QString default_plugin = QStringLiteral("libkrelt_ascii.so");
#else
    const QString default_plugin = QStringLiteral("libkrelt_ascii_qt%1.so").arg(QT_VERSION_MAJOR);
#endif
    const QString plugin = args.value(2, qEnvironmentVariable("KRELT_PLUGIN", default_plugin));

    // 1. Load the plug-in and resolve its only export.
    QLibrary library(plugin);
    const auto create_drvlib = reinterpret_cast<CreateDrvlibFunction>(library.resolve(create_drvlib_symbol));
    if (!create_drvlib) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(plugin), qPrintable(library.errorString()));
        return 3;
    }

    // 2. The link is the host's: create, connect, and fill in the driver
    //    settings of its DrvBase part, all before the driver is created.
    DrvEthernet link;
    const int colon = peer.lastIndexOf(QLatin1Char(':'));
    link.connectToHost(peer.left(colon), quint16(peer.mid(colon + 1).toUInt()));
    if (!link.waitForConnected(5000)) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", qPrintable(peer), qPrintable(link.errorString()));
        return 3;
    }
    DrvBase &settings = link;
    settings.reply_timeout_ms = 500;
    settings.retry_count = 1;
    settings.send_delay_ms = 0;

    // 3. One driver per link. The unit list stays the host's; empty means every unit is served.
    //    A plug-in of another Qt refuses the host's link and makes no driver.
    DrvInterface *driver = create_drvlib(QStringLiteral("example"), nullptr, &link);
    if (!driver) {
        std::fprintf(stderr, "%s made no driver (its reason is on the line above)\n", qPrintable(plugin));
        return 3;
    }
    QStringList units;
    driver->listed_units = &units;

    // 4. Answers by signature text, queued: the driver still holds its mutex while
    //    it emits, so a handler that sends the next request must not run inside the emit.
    AnswerPrinter printer;
    QObject::connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), &printer,
                     SLOT(on_response(QString, QString, QByteArray, int)), Qt::QueuedConnection);

    // 5. One read by the request signal's name: 4 registers from R100 are 8 bytes
    //    (len), 16-bit values (data_bits), 4 points (type_count).
    const bool sent = QMetaObject::invokeMethod(
        driver, "SigGetValuesByteArray", Q_ARG(QString, QStringLiteral("PLC1")), Q_ARG(QString, peer), Q_ARG(int, 1),
        Q_ARG(QString, QStringLiteral("R")), Q_ARG(int, 100), Q_ARG(int, 8), Q_ARG(int, 16), Q_ARG(int, 4));
    if (!sent) {
        std::fprintf(stderr, "%s offers no SigGetValuesByteArray\n", qPrintable(plugin));
        delete driver;
        return 3;
    }

    const int exit_code = app.exec();
    delete driver;  // before the link it uses
    return exit_code;
}

#include "minimal_host.moc"
