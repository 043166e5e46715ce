// SPDX-License-Identifier: Apache-2.0
// krelt-gateway: a plant's PLC values on MQTT. Hosts the driver plug-in as a SCADA host does, one
// driver per link of a tag map, and publishes every tag's value to a broker.
#include "tags/tag_map_reader.h"
#include "tools/common/interrupt_signals.h"
#include "tools/common/plugin_finder.h"
#include "tools/gateway/gateway.h"
#include "tools/gateway/mqtt_settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

using namespace krelt;

namespace {

enum Exit { ExitOk = 0, ExitStartFailed = 1, ExitBadConfig = 2, ExitNoPlugin = 3 };

const char usage[] =
    "usage: krelt-gateway --config FILE [--plugin PATH] [--stats-file FILE] [--check]\n"
    "\n"
    "Polls the links, stations and tags of the tag map FILE and publishes every value to the MQTT\n"
    "broker of its mqtt: section; takes writes from PREFIX/STATION/TAG/set.\n"
    "\n"
    "  --config FILE      the tag map, with its mqtt: section\n"
    "  --plugin PATH      the driver plug-in (else $KRELT_PLUGIN, beside the program, or where an install puts it)\n"
    "  --stats-file FILE  keep the stats there, rewritten whole every stats_s (as on the stats topic)\n"
    "  --check            check the file and say so, then exit\n"
    "  --version, --help\n"
    "\n"
    "Ends on SIGTERM or SIGINT: publishes offline, flushes, exits 0.\n"
    "Exit codes: 0 done; 1 could not start; 2 a bad command line or config (FILE:LINE: reason); 3 no plug-in.\n";

void print_error(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString config;
    QString plugin;
    QString stats_file;
    bool check = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto value = [&](QString &into) {
            if (i + 1 >= args.size()) {
                print_error(QStringLiteral("krelt-gateway: %1 takes a value\n%2").arg(arg, QLatin1String(usage)));
                return false;
            }
            into = args.at(++i);
            return true;
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return ExitOk;
        }
        if (arg == QLatin1String("--version")) {
            std::printf("krelt-gateway %s (Qt %s)\n", KRELT_VERSION, qVersion());
            return ExitOk;
        }
        if (arg == QLatin1String("--check")) {
            check = true;
            continue;
        }
        bool ok = true;
        if (arg == QLatin1String("--config"))
            ok = value(config);
        else if (arg == QLatin1String("--plugin"))
            ok = value(plugin);
        else if (arg == QLatin1String("--stats-file"))
            ok = value(stats_file);
        else {
            print_error(QStringLiteral("krelt-gateway: unknown argument \"%1\"\n%2").arg(arg, QLatin1String(usage)));
            return ExitBadConfig;
        }
        if (!ok)
            return ExitBadConfig;
    }
    if (config.isEmpty()) {
        print_error(QStringLiteral("krelt-gateway: no --config FILE\n%1").arg(QLatin1String(usage)));
        return ExitBadConfig;
    }

    tags::TagMapResult read = tags::read_tag_map(config);
    QStringList errors = read.errors;
    const std::optional<gateway::MqttSettings> settings = gateway::read_mqtt_settings(config, config, &errors);
    if (!errors.isEmpty() || !read.map || !settings) {
        for (const QString &line : errors)
            print_error(line + QLatin1Char('\n'));
        return ExitBadConfig;
    }
    int tag_count = 0;
    for (const tags::Link &link : read.map->links)
        for (const tags::Station &station : link.stations)
            tag_count += int(station.tags.size());
    if (check) {
        std::printf("%s: %d links, %d tags, broker %s as %s, topics under %s/\n", config.toLocal8Bit().constData(),
                    int(read.map->links.size()), tag_count, settings->url.toLocal8Bit().constData(),
                    settings->client_id.toLocal8Bit().constData(), settings->prefix.toLocal8Bit().constData());
        return ExitOk;
    }

    QString error;
    QString plugin_path;
    const CreateDrvlibFunction create_drvlib = tools::load_plugin_factory(plugin, &plugin_path, &error);
    if (!create_drvlib) {
        print_error(QStringLiteral("krelt-gateway: %1\n").arg(error));
        return ExitNoPlugin;
    }

    tools::InterruptSignals interrupts;
    gateway::Gateway gateway(*read.map, *settings, create_drvlib, stats_file);
    if (!gateway.start(&error)) {
        print_error(QStringLiteral("krelt-gateway: %1\n").arg(error));
        return ExitStartFailed;
    }
    print_error(QStringLiteral("krelt-gateway: %1 links, %2 tags, to %3 as %4 under %5/\n")
                    .arg(read.map->links.size())
                    .arg(tag_count)
                    .arg(settings->url, settings->client_id, settings->prefix));
    QObject::connect(&interrupts, &tools::InterruptSignals::interrupted, &app, [&](int) {
        gateway.finish(5000);
        print_error(QStringLiteral("krelt-gateway: stopped\n"));
        QCoreApplication::exit(ExitOk);
    });
    return app.exec();
}
