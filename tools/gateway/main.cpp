// SPDX-License-Identifier: Apache-2.0
// krelt-gateway: a plant's PLC values on MQTT. Hosts the driver plug-in as a SCADA host does, one
// driver per link of a tag map, and publishes every tag's value to a broker.
#include "tags/tag_map_reader.h"
#include "tools/common/counted.h"
#include "tools/common/interrupt_signals.h"
#include "tools/common/plugin_loader.h"
#include "tools/common/tool_sections.h"
#include "tools/gateway/gateway.h"
#include "tools/gateway/gateway_capture.h"
#include "tools/gateway/gateway_options.h"
#include "tools/gateway/metrics_settings.h"
#include "tools/gateway/mqtt_settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace krelt;
using namespace krelt::gateway;
using krelt::tools::counted;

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
void print_check(const QString &config, const tags::TagMap &map, const MqttSettings &settings,
                 const MetricsSettings &metrics)
{
    QString outputs = QStringLiteral("topics under %1/").arg(settings.prefix);
    if (settings.sparkplug_on()) {
        const QString node = QStringLiteral("Sparkplug B edge node %1/%2")
                                 .arg(settings.sparkplug.group_id, settings.sparkplug.edge_node_id);
        outputs = settings.json_on() ? outputs + QStringLiteral(" and ") + node : node;
    }
    QString more;
    if (settings.home_assistant)
        more += QStringLiteral(", Home Assistant discovery under %1/").arg(settings.home_assistant->discovery_prefix);
    if (metrics.enabled)
        more += QStringLiteral(", metrics on http://%1/metrics").arg(metrics.listen);
    std::printf("%s: %s, %s, broker %s as %s, %s%s\n", config.toLocal8Bit().constData(),
                qPrintable(counted(int(map.links.size()), "link")), qPrintable(counted(tag_count(map), "tag")),
                settings.url.toLocal8Bit().constData(), settings.client_id.toLocal8Bit().constData(),
                outputs.toLocal8Bit().constData(), more.toLocal8Bit().constData());
}

// The config file, read once: the tag map with the gateway's section kept as written.
tags::TagMapResult read_config(const QString &config)
{
    return tags::read_tag_map(config, tools::tag_map_tool_sections());
}

// The gateway's settings from the file as it was read. A file that cannot be read, or is no YAML,
// is one mistake: said once, by the tag map's reader.
std::optional<MqttSettings> settings_of(const tags::TagMapResult &read, const QString &config, QStringList *errors)
{
    return read.yaml ? parse_mqtt_settings(read.text, config, errors) : std::nullopt;
}

// A tool's section as written, for a reload to compare.
QVariantMap section_as_written(const tags::TagMap &map, const char *name)
{
    const auto it = map.tool_sections.find(QLatin1String(name));
    return it == map.tool_sections.end() ? QVariantMap() : it->second.value;
}

// SIGHUP: the config file read again. A file with a mistake leaves the running map as it is;
// the mqtt: and metrics: sections are checked, but take effect at a restart only.
void reload(Gateway &gateway, GatewayCapture &capture, const QString &config, const tags::TagMap &running)
{
    tags::TagMapResult read = read_config(config);
    QStringList errors = read.errors;
    const std::optional<MqttSettings> settings = settings_of(read, config, &errors);
    if (read.map)
        read_metrics_settings(*read.map, &errors);
    if (!errors.isEmpty() || !read.map || !settings) {
        print_error(QStringLiteral("krelt-gateway: reload: %1 has mistakes; the running map is kept:\n%2\n")
                        .arg(config, errors.join(QLatin1Char('\n'))));
        return;
    }
    if (section_as_written(*read.map, tools::mqtt_section) != section_as_written(running, tools::mqtt_section))
        print_error(QStringLiteral("krelt-gateway: reload: the mqtt section changed; it takes effect when the "
                                   "gateway is started again\n"));
    if (section_as_written(*read.map, tools::metrics_section)
        != section_as_written(running, tools::metrics_section))
        print_error(QStringLiteral("krelt-gateway: reload: the metrics section changed; it takes effect when the "
                                   "gateway is started again\n"));
    capture.add_links(*read.map);
    gateway.reload(std::move(*read.map));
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
    tools::InterruptSignals interrupts({SIGINT, SIGTERM, SIGHUP});
    Gateway gateway(map, settings, create_drvlib, options.stats_file);
    if (!gateway.start(&error)) {
        print_error(QStringLiteral("krelt-gateway: %1\n").arg(error));
        return GatewayExitStartFailed;
    }
    print_error(QStringLiteral("krelt-gateway: %1, %2, to %3 as %4 under %5/\n")
                    .arg(counted(int(map.links.size()), "link"), counted(tag_count(map), "tag"), settings.url,
                         settings.client_id, settings.prefix));
    QObject::connect(&interrupts, &tools::InterruptSignals::interrupted, QCoreApplication::instance(), [&](int signal) {
        if (signal == SIGHUP) {
            reload(gateway, capture, options.config, map);
            return;
        }
        arm_stop_limit();
        gateway.finish(flush_limit_ms);
        print_error(QStringLiteral("krelt-gateway: stopped\n"));
        QCoreApplication::exit(GatewayExitOk);
    });
    const int exit_code = QCoreApplication::exec();
    return exit_code == GatewayExitOk && capture.stopped() ? GatewayExitCaptureStopped : exit_code;
}

}  // namespace

int main(int argc, char **argv)
{
    // A --capture FIFO whose reader went away shows as a failed write, which stops the capture,
    // instead of killing the gateway.
    std::signal(SIGPIPE, SIG_IGN);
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
        std::printf("krelt-gateway" KRELT_TOOL_SUFFIX " %s (Qt %s)\n", KRELT_VERSION, qVersion());
        return GatewayExitOk;
    }

    // Both readers name every mistake "FILE:LINE: reason"; nothing starts on half a file.
    const tags::TagMapResult read = read_config(options->config);
    QStringList errors = read.errors;
    const std::optional<MqttSettings> settings = settings_of(read, options->config, &errors);
    const std::optional<MetricsSettings> metrics = read.map ? read_metrics_settings(*read.map, &errors) : std::nullopt;
    errors.removeDuplicates();  // a mistake both readers see (mqtt not a mapping) is told once
    if (!errors.isEmpty() || !read.map || !settings || !metrics) {
        print_error(errors.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return GatewayExitBadConfig;
    }
    if (options->check) {
        print_check(options->config, *read.map, *settings, *metrics);
        return GatewayExitOk;
    }

    return serve(*options, *read.map, *settings);
}
