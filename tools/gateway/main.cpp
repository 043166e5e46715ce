// SPDX-License-Identifier: Apache-2.0
// krelt-gateway: a plant's PLC values on MQTT. Hosts the driver plug-in as a SCADA host does, one
// driver per link of a tag map, and publishes every tag's value to a broker.
#include "tags/tag_map_reader.h"
#include "tools/common/interrupt_signals.h"
#include "tools/common/plugin_loader.h"
#include "tools/gateway/gateway.h"
#include "tools/gateway/gateway_capture.h"
#include "tools/gateway/gateway_options.h"
#include "tools/gateway/mqtt_settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace krelt;
using namespace krelt::gateway;

namespace {

void print_error(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

int tag_count(const tags::TagMap &map)
{
    int count = 0;
    for (const tags::Link &link : map.links)
        for (const tags::Station &station : link.stations)
            count += int(station.tags.size());
    return count;
}

// A stop asked for by a signal ends the process within this, however far the orderly stop got (a
// broker or a driver that does not answer): the flush gets what is left of it after the links.
constexpr int stop_limit_ms = 4500;
constexpr int flush_limit_ms = 3000;

void arm_stop_limit()
{
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(stop_limit_ms));
        static const char line[] = "krelt-gateway: stopping took too long: stopped without waiting further\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(GatewayExitOk);
    }).detach();
}

// --check: what the config holds.
void print_check(const QString &config, const tags::TagMap &map, const MqttSettings &settings)
{
    std::printf("%s: %d links, %d tags, broker %s as %s, topics under %s/\n", config.toLocal8Bit().constData(),
                int(map.links.size()), tag_count(map), settings.url.toLocal8Bit().constData(),
                settings.client_id.toLocal8Bit().constData(), settings.prefix.toLocal8Bit().constData());
}

// The gateway on the tag map's links until a signal ends it.
int serve(const GatewayOptions &options, const tags::TagMap &map, const MqttSettings &settings)
{
    QString error;
    QString plugin_path;
    const CreateDrvlibFunction create_drvlib =
        tools::load_driver_factory(options.plugin, &plugin_path, &error, QStringLiteral("krelt-gateway"));
    if (!create_drvlib) {
        print_error(QStringLiteral("krelt-gateway: %1\n").arg(error));
        return GatewayExitNoPlugin;
    }

    // Before the link threads create their drivers.
    GatewayCapture capture;
    if (!options.capture_file.isEmpty() && !capture.open(options.capture_file, options.capture_size_mb, map, &error)) {
        print_error(QStringLiteral("krelt-gateway: %1\n").arg(error));
        return GatewayExitStartFailed;
    }
    tools::InterruptSignals interrupts;
    Gateway gateway(map, settings, create_drvlib, options.stats_file);
    if (!gateway.start(&error)) {
        print_error(QStringLiteral("krelt-gateway: %1\n").arg(error));
        return GatewayExitStartFailed;
    }
    print_error(QStringLiteral("krelt-gateway: %1 links, %2 tags, to %3 as %4 under %5/\n")
                    .arg(map.links.size())
                    .arg(tag_count(map))
                    .arg(settings.url, settings.client_id, settings.prefix));
    QObject::connect(&interrupts, &tools::InterruptSignals::interrupted, QCoreApplication::instance(), [&](int) {
        arm_stop_limit();
        gateway.finish(flush_limit_ms);
        print_error(QStringLiteral("krelt-gateway: stopped\n"));
        QCoreApplication::exit(GatewayExitOk);
    });
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The driver's debug lines are for developers; QT_LOGGING_RULES brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString error;
    const std::optional<GatewayOptions> options = parse_gateway_options(app.arguments().mid(1), &error);
    if (!options) {
        print_error(QStringLiteral("krelt-gateway: %1\nkrelt-gateway --help lists the options\n").arg(error));
        return GatewayExitBadConfig;
    }
    if (options->help) {
        std::fputs(gateway_usage().toLocal8Bit().constData(), stdout);
        return GatewayExitOk;
    }
    if (options->version) {
        std::printf("krelt-gateway %s (Qt %s)\n", KRELT_VERSION, qVersion());
        return GatewayExitOk;
    }

    // Both readers name every mistake "FILE:LINE: reason"; nothing starts on half a file.
    const tags::TagMapResult read = tags::read_tag_map(options->config);
    QStringList errors = read.errors;
    const std::optional<MqttSettings> settings = read_mqtt_settings(options->config, options->config, &errors);
    if (!errors.isEmpty() || !read.map || !settings) {
        print_error(errors.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return GatewayExitBadConfig;
    }
    if (options->check) {
        print_check(options->config, *read.map, *settings);
        return GatewayExitOk;
    }

    return serve(*options, *read.map, *settings);
}
