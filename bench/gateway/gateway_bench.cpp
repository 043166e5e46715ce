// SPDX-License-Identifier: Apache-2.0
// krelt-bench-gateway: krelt-gateway on a plant of 4 links x 8 stations x 50 tags, one krelt-sim
// per link, one mosquitto broker.
//
//   krelt-bench-gateway [--format json|sparkplug|both] [SECONDS]
//
// 1. The plug-in alone: one driver per link, each in its own thread, reads the read planner's
//    frames of every station back to back and decodes them: tag values per second.
// 2. The gateway on the same plant, polling as fast as the links go (a period of 1 ms) and
//    publishing every reading (republish_s: 0): values delivered to the broker per second, and
//    its CPU time per value. The ratio to (1) is the figure; goal >= 0.9.
// 3. The gateway at a period of 250 ms: a value changed in the simulator (by another host of
//    the plug-in, on a connection of its own) until its message reaches a subscriber, median and
//    p99, against the period.
// SECONDS (default 6) is each throughput phase's measuring time.
//
// --format sparkplug or both: every tag a counter in the simulators (a new value each 5 ms, so
// that every reading is a change, as JSON's republish_s 0 publishes each one), and (2) once for
// each format: JSON (values delivered to the broker, as above) and Sparkplug B alone (the metrics
// of the DDATA and DBIRTH messages a subscriber in this process receives and decodes), side by
// side: Sparkplug's values per second against the plug-in alone (goal >= 0.95) and its CPU time per
// value against JSON's (goal <= 0.10).
#include "framework/drv_ethernet.h"
#include "tags/read_plan.h"
#include "tags/tag_map_reader.h"
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/sim_process.h"
#include "tools/common/tool_sections.h"
#include "tools/gateway/mqtt_client.h"
#include "tools/gateway/sparkplug_b.pb.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace krelt;
using namespace krelt::test;

namespace {

constexpr int links = 4;
constexpr int stations = 8;
constexpr int latency_period_ms = 250;
constexpr int latency_samples = 30;
// The simulators send their replies as a serial line at this baud delivers them: a plant's lines.
constexpr int line_baud = 115200;

enum class Format { Json, Sparkplug, Both };

// 50 tags a station: 30 int16 two registers apart, 10 uint32 on register pairs, 10 bits; `living`:
// each a counter in the simulator, a new value every 5 ms (the bits then uint16 registers).
QByteArray link_yaml(int l, quint16 port, bool living, bool quiet = false)
{
    // `quiet`: a deadband no counter's step passes, so that nothing is published after the births.
    const QByteArray sim =
        living ? QByteArray(quiet ? ", deadband: 1e12" : "") + ", sim: {counter: {step: 1, period_ms: 5}}}\n"
               : QByteArray("}\n");
    QByteArray out = "  - name: line" + QByteArray::number(l) + "\n    tcp: 127.0.0.1:" + QByteArray::number(port)
                     + "\n    timeout_ms: 1000\n    stations:\n";
    for (int s = 1; s <= stations; ++s) {
        out += "      - station: " + QByteArray::number(s) + "\n        name: l" + QByteArray::number(l) + "s"
               + QByteArray::number(s) + "\n        tags:\n";
        for (int t = 0; t < 30; ++t)
            out += "          - {name: t" + QByteArray::number(t) + ", address: R" + QByteArray::number(100 + 2 * t)
                   + ", type: int16" + sim;
        for (int t = 0; t < 10; ++t)
            out += "          - {name: c" + QByteArray::number(t) + ", address: R" + QByteArray::number(300 + 2 * t)
                   + ", type: uint32" + sim;
        // A bit takes no counter: living, the ten are uint16 registers.
        for (int t = 0; t < 10; ++t)
            out += living ? "          - {name: b" + QByteArray::number(t) + ", address: R"
                                + QByteArray::number(400 + t) + ", type: uint16" + sim
                          : "          - {name: b" + QByteArray::number(t) + ", address: Y" + QByteArray::number(t)
                                + ", type: bool}\n";
    }
    return out;
}

QByteArray plant_yaml(const std::vector<quint16> &ports, int period_ms, const QString &broker_url,
                      const QByteArray &mqtt, bool living = false, bool quiet = false)
{
    QByteArray out = "groups:\n  poll: " + QByteArray::number(period_ms) + "\nlinks:\n";
    for (int l = 0; l < links; ++l)
        out += link_yaml(l, ports[size_t(l)], living, quiet);
    return out + "mqtt:\n  url: " + broker_url.toUtf8() + "\n  client_id: bench\n  prefix: bench\n" + mqtt;
}

// One link of the plug-in-alone run: its driver reads every station's planned frames in turn.
class BaselineLink : public QObject
{
    Q_OBJECT
public:
    BaselineLink(const tags::Link &link, CreateDrvlibFunction factory, QAtomicInteger<qint64> &values,
                 QAtomicInt &running)
        : link_(link),
          factory_(factory),
          values_(values),
          running_(running)
    {
        for (const tags::Station &station : link.stations)
            plans_.push_back(tags::plan_reads(station, 0));
    }

    void start()
    {
        socket_ = std::make_unique<DrvEthernet>();
        socket_->reply_timeout_ms = link_.timeout_ms;
        socket_->connectToHost(link_.tcp->host, link_.tcp->port);
        if (!socket_->waitForConnected(10000))
            return;
        driver_.reset(factory_(link_.name, nullptr, socket_.get()));
        units_.clear();
        for (const tags::Station &station : link_.stations)
            units_ << station.name;
        driver_->listed_units = &units_;
        connect(this, SIGNAL(read(QString, QString, int, QString, int, int, int, int)), driver_.get(),
                SIGNAL(SigGetValuesByteArray(QString, QString, int, QString, int, int, int, int)));
        connect(this, SIGNAL(mixed(QString, QString, int, QList<DataElementGroup>)), driver_.get(),
                SIGNAL(SigGetValuesByteArrayMix(QString, QString, int, QList<DataElementGroup>)));
        connect(driver_.get(), SIGNAL(SigResponse(QString, QString, QByteArray, int)), this,
                SLOT(answered(QString, QString, QByteArray, int)), Qt::QueuedConnection);
        send();
    }
    void stop()
    {
        driver_.reset();
        socket_.reset();
    }

signals:
    void read(QString unit, QString link, int station, QString type, int addr, int len, int data_bits, int type_count);
    void mixed(QString unit, QString link, int station, QList<DataElementGroup> map);

private slots:
    void answered(QString, QString, QByteArray data, int status)
    {
        const tags::Station &station = link_.stations[size_t(station_)];
        const tags::PlannedFrame &frame = plans_[size_t(station_)].frames[frame_];
        for (const tags::Reading &reading : tags::decode_frame(frame, station, data, status))
            if (reading.status == 0)
                values_.fetchAndAddRelaxed(1);
        if (++frame_ >= plans_[size_t(station_)].frames.size()) {
            frame_ = 0;
            station_ = (station_ + 1) % int(plans_.size());
        }
        if (running_.loadAcquire())
            send();
    }

private:
    void send()
    {
        const tags::Station &station = link_.stations[size_t(station_)];
        const tags::PlannedFrame &frame = plans_[size_t(station_)].frames[frame_];
        if (frame.mixed) {
            emit mixed(station.name, link_.name, station.number, frame.groups);
            return;
        }
        const tags::HostRequest r = tags::host_read(frame);
        emit read(station.name, link_.name, station.number, r.type, r.addr, r.len, r.data_bits, r.type_count);
    }

    const tags::Link &link_;
    CreateDrvlibFunction factory_;
    QAtomicInteger<qint64> &values_;
    QAtomicInt &running_;
    std::vector<tags::ReadPlan> plans_;
    std::unique_ptr<DrvEthernet> socket_;
    std::unique_ptr<DrvInterface> driver_;
    QStringList units_;
    int station_ = 0;
    size_t frame_ = 0;
};

double baseline_values_per_s(const tags::TagMap &map, CreateDrvlibFunction factory, int seconds)
{
    QAtomicInteger<qint64> values(0);
    QAtomicInt running(1);
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<BaselineLink *> workers;
    for (const tags::Link &link : map.links) {
        auto thread = std::make_unique<QThread>();
        auto *worker = new BaselineLink(link, factory, values, running);
        worker->moveToThread(thread.get());
        thread->start();
        QMetaObject::invokeMethod(
            worker, [worker] { worker->start(); }, Qt::QueuedConnection);
        workers.push_back(worker);
        threads.push_back(std::move(thread));
    }
    QThread::msleep(1000);  // connected and running
    const qint64 start_values = values.loadAcquire();
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(seconds * 1000);
    const double rate = double(values.loadAcquire() - start_values) / (clock.nsecsElapsed() / 1e9);
    running.storeRelease(0);
    for (size_t l = 0; l < workers.size(); ++l) {
        BaselineLink *worker = workers[l];
        QMetaObject::invokeMethod(
            worker,
            [worker] {
                worker->stop();
                delete worker;
            },
            Qt::BlockingQueuedConnection);
        threads[l]->quit();
        threads[l]->wait();
    }
    return rate;
}

// CPU time (user + system) of a process so far, in seconds.
double cpu_seconds(qint64 pid)
{
    const QList<QByteArray> fields = file_text(QStringLiteral("/proc/%1/stat").arg(pid)).split(' ');
    if (fields.size() < 15)
        return 0;
    return double(fields[13].toLongLong() + fields[14].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

qint64 delivered(const QString &stats_file)
{
    const QJsonObject stats = QJsonDocument::fromJson(file_text(stats_file)).object();
    return qint64(stats.value(QLatin1String("mqtt")).toObject().value(QLatin1String("delivered")).toDouble());
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The host that changes values in the simulator: a driver of its own on a connection of its own.
class Writer : public QObject
{
    Q_OBJECT
public:
    bool open(CreateDrvlibFunction factory, quint16 port)
    {
        socket_.reply_timeout_ms = 2000;
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket_.waitForConnected(10000))
            return false;
        driver_.reset(factory(QStringLiteral("writer"), nullptr, &socket_));
        units_ << QStringLiteral("l0s1");
        driver_->listed_units = &units_;
        return connect(this, SIGNAL(write(QString, QString, int, QString, int, QByteArray, int, int, int)),
                       driver_.get(),
                       SIGNAL(SigSetValuesByteArray(QString, QString, int, QString, int, QByteArray, int, int, int)))
               && connect(driver_.get(), SIGNAL(SigResponse(QString, QString, QByteArray, int)), this,
                          SLOT(answered(QString, QString, QByteArray, int)), Qt::DirectConnection);
    }
    // Sets R100 of station 1; true once the PLC has answered.
    bool set_r100(quint16 value)
    {
        done_ = false;
        QByteArray data;
        data.append(char(value & 0xFF)).append(char(value >> 8));
        emit write(QStringLiteral("l0s1"), QStringLiteral("writer"), 1, QStringLiteral("R"), 100, data, 2, 16, 1);
        return wait_until([&] { return done_; }, 10000) && status_ == 0;
    }

signals:
    void write(QString unit, QString link, int station, QString type, int addr, QByteArray ba, int len, int data_bits,
               int type_count);

private slots:
    void answered(QString, QString, QByteArray, int status)
    {
        status_ = status;
        done_ = true;
    }

private:
    DrvEthernet socket_;
    std::unique_ptr<DrvInterface> driver_;
    QStringList units_;
    bool done_ = false;
    int status_ = 0;
};

// Messages of mosquitto_sub -v on one topic, each with the time it was read.
std::vector<double> latencies_ms(const Broker &broker, CreateDrvlibFunction factory, quint16 sim_port)
{
    std::vector<double> out;
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", "bench/l0s1/t0", "-i", "bench-latency"});
    if (!sub.waitForStarted() || !wait_until([&] { return broker.saw_subscribe("bench-latency"); }))
        return out;
    Writer writer;
    if (!writer.open(factory, sim_port))
        return out;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= latency_samples; ++i) {
        QThread::msleep(QRandomGenerator::global()->bounded(latency_period_ms));
        const quint16 value = quint16(1000 + i);
        sub.readAll();
        const qint64 before = clock.nsecsElapsed();
        if (!writer.set_r100(value))
            return {};
        const qint64 after = clock.nsecsElapsed();
        const QByteArray wanted = "{\"value\":" + QByteArray::number(value) + ",";
        QByteArray seen;
        const bool arrived = wait_until(
            [&] {
                seen += sub.readAll();
                return seen.contains(wanted);
            },
            10000);
        if (!arrived)
            return {};
        // The value changed somewhere between the write's request and its answer: the middle.
        out.push_back((clock.nsecsElapsed() - (before + after) / 2) / 1e6);
    }
    sub.kill();
    sub.waitForFinished();
    return out;
}

bool start_gateway(GatewayProcess &gateway, const QByteArray &config, const QString &stats_file)
{
    return gateway.start(config, {QStringLiteral("--stats-file"), stats_file})
           && wait_until([&] { return delivered(stats_file) > 0; }, 30000);
}

// The metrics of the Sparkplug B data and births that reach a subscriber: the values it gets.
class SparkplugCounter
{
public:
    bool start(const Broker &broker)
    {
        gateway::MqttSettings settings;
        settings.url = broker.url();
        settings.client_id = QStringLiteral("bench-spb-counter");
        gateway::Topics topics{QStringLiteral("bench"), settings.client_id};
        client = std::make_unique<gateway::MqttClient>(settings, topics);
        gateway::MqttSession session;
        session.will = [] { return gateway::OutgoingMessage{"bench/spb-counter", "gone", false, 0}; };
        session.clean = true;
        session.subscriptions.push_back(gateway::MqttSession::Filter{"spBv1.0/#", 0});
        client->set_session(std::move(session));
        QString error;
        if (!client->create(&error))
            return false;
        QObject::connect(client.get(), &gateway::MqttClient::message,
                         [this](const QString &topic, const QByteArray &payload, bool, bool) {
                             if (!topic.contains(QLatin1String("/DDATA/"))
                                 && !topic.contains(QLatin1String("/DBIRTH/")))
                                 return;
                             org::eclipse::tahu::protobuf::Payload decoded;
                             if (decoded.ParseFromArray(payload.constData(), int(payload.size())))
                                 values += decoded.metrics_size();
                         });
        client->start();
        return wait_until([&] { return broker.saw_subscribe("bench-spb-counter"); });
    }
    void stop() { client->finish(500); }
    qint64 values = 0;

private:
    std::unique_ptr<gateway::MqttClient> client;
};

struct Throughput
{
    double values_per_s = 0;
    double cpu_us_per_value = 0;
    double cpu_s_per_s = 0;  // the gateway's CPU time a second
};

// The gateway on `config`, polling as fast as the links go: its values per second and CPU time per value
// over `seconds`, counted in its stats (values delivered to the broker) or, for Sparkplug, by `counter`.
std::optional<Throughput> measure(const QByteArray &config, int seconds, SparkplugCounter *counter)
{
    GatewayProcess gateway;
    const QString stats_file = gateway.dir() + QStringLiteral("/stats.json");
    if (!gateway.start(config, {QStringLiteral("--stats-file"), stats_file})
        || !wait_until([&] { return counter ? counter->values > 0 : delivered(stats_file) > 0; }, 30000)) {
        std::fprintf(stderr, "krelt-gateway did not publish: %s\n", gateway.stderr_text().constData());
        return std::nullopt;
    }
    wait_until([] { return false; }, 1500);
    const auto count = [&] { return counter ? counter->values : delivered(stats_file); };
    const qint64 pid = gateway.pid();
    const qint64 before = count();
    const double cpu_before = cpu_seconds(pid);
    QElapsedTimer clock;
    clock.start();
    wait_until([] { return false; }, seconds * 1000);  // the counter's messages come in meanwhile
    // The stats file is rewritten every second: its figures are up to a second old on both ends.
    const qint64 after = count();
    const double cpu_after = cpu_seconds(pid);
    const double elapsed = clock.nsecsElapsed() / 1e9;
    if (gateway.stop() != 0)
        std::fprintf(stderr, "krelt-gateway did not stop cleanly\n");
    Throughput out;
    out.values_per_s = double(after - before) / elapsed;
    out.cpu_us_per_value = (cpu_after - cpu_before) * 1e6 / double(std::max<qint64>(1, after - before));
    out.cpu_s_per_s = (cpu_after - cpu_before) / elapsed;
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Format format = Format::Json;
    int seconds = 6;
    for (int a = 1; a < argc; ++a) {
        const QByteArray arg = argv[a];
        if (arg == "--format" && a + 1 < argc) {
            const QByteArray name = argv[++a];
            if (name == "json" || name == "sparkplug" || name == "both") {
                format = name == "json" ? Format::Json : name == "sparkplug" ? Format::Sparkplug : Format::Both;
                continue;
            }
            std::fprintf(stderr, "--format is json, sparkplug or both, not %s\n", name.constData());
            return 2;
        }
        seconds = std::max(1, atoi(argv[a]));
    }
    const bool living = format != Format::Json;
    QString error;
    const CreateDrvlibFunction factory = plugin_factory(&error);
    if (!factory) {
        std::fprintf(stderr, "no plug-in: %s\n", qPrintable(error));
        return 1;
    }
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<quint16> ports;
    std::vector<std::unique_ptr<QTemporaryFile>> sim_maps;
    for (int l = 0; l < links; ++l) {
        auto sim = std::make_unique<SimProcess>();
        QStringList args{"--stations", "1-8", "--pace", QString::number(line_baud)};
        if (living) {
            // The simulator serves the counters of its link's tags (the address in the file is not used).
            auto map = std::make_unique<QTemporaryFile>();
            if (!map->open())
                return 1;
            map->write("groups:\n  poll: 1\nlinks:\n" + link_yaml(l, 1, true));
            map->flush();
            args << "--tags" << map->fileName() << "--tcp"
                 << "127.0.0.1:0";
            sim_maps.push_back(std::move(map));
        }
        if (!sim->start(args)) {
            std::fprintf(stderr, "krelt-sim: %s\n", sim->error_text());
            return 1;
        }
        ports.push_back(sim->port());
        sims.push_back(std::move(sim));
    }
    Broker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto: %s\n", broker.error());
        return 1;
    }

    const QByteArray fast = plant_yaml(ports, 1, broker.url(), "  qos: 1\n  republish_s: 0\n  stats_s: 1\n", living);
    const tags::TagMapResult read =
        tags::parse_tag_map(fast, QStringLiteral("bench.yaml"), tools::tag_map_tool_sections());
    if (!read.map) {
        std::fprintf(stderr, "%s\n", qPrintable(read.errors.join('\n')));
        return 1;
    }
    int frames = 0;
    for (const tags::Link &link : read.map->links)
        for (const tags::Station &station : link.stations)
            frames += int(tags::plan_reads(station, 0).frames.size());
    std::printf("plant: %d links x %d stations x 50 tags = %d tags, %d frames a cycle\n", links, stations,
                links * stations * 50, frames);

    const double alone = baseline_values_per_s(*read.map, factory, seconds);
    std::printf("plug-in alone, the planned frames back to back: %.0f values/s\n", alone);

    std::optional<Throughput> json;
    std::optional<Throughput> spb;
    std::optional<Throughput> quiet;  // the same polls, nothing published: what polling alone costs
    if (format != Format::Sparkplug) {
        json = measure(fast, seconds, nullptr);
        if (!json)
            return 1;
        std::printf("krelt-gateway, JSON, period 1 ms, every reading published at QoS 1: %.0f values/s\n",
                    json->values_per_s);
        std::printf("krelt-gateway CPU time per published value, JSON: %.1f us\n", json->cpu_us_per_value);
    }
    if (format != Format::Json) {
        SparkplugCounter counter;
        if (!counter.start(broker)) {
            std::fprintf(stderr, "no Sparkplug subscriber\n");
            return 1;
        }
        const QByteArray spb_mqtt =
            "  format: sparkplug\n  sparkplug: {group_id: bench, edge_node_id: bench}\n  stats_s: 1\n";
        spb = measure(plant_yaml(ports, 1, broker.url(), spb_mqtt, true), seconds, &counter);
        if (spb)
            quiet = measure(plant_yaml(ports, 1, broker.url(), spb_mqtt, true, true), seconds, &counter);
        counter.stop();
        if (!spb || !quiet)
            return 1;
        std::printf("krelt-gateway, Sparkplug B, period 1 ms, every change in a DDATA: %.0f values/s at a subscriber\n",
                    spb->values_per_s);
        std::printf("krelt-gateway CPU time per published value, Sparkplug B: %.2f us\n", spb->cpu_us_per_value);
        std::printf("krelt-gateway polling alone (every change within a deadband, nothing published): %.3f s of CPU a "
                    "second\n",
                    quiet->cpu_s_per_s);
    }
    if (living) {
        // The latency phase writes R100 of the simulator, which its counters would overwrite.
        broker.stop();
        for (auto &sim : sims)
            sim->stop();
        // Publishing's own CPU time per value: the run's CPU time a second less polling's, over its values.
        const auto publishing_us = [&](const Throughput &t) {
            return (t.cpu_s_per_s - quiet->cpu_s_per_s) * 1e6 / std::max(1.0, t.values_per_s);
        };
        std::printf("CPU time of publishing per value (the run's less polling alone's): Sparkplug B %.2f us\n",
                    publishing_us(*spb));
        if (json) {
            std::printf("CPU time of publishing per value (the run's less polling alone's): JSON %.1f us\n",
                        publishing_us(*json));
            std::printf("JSON values per second against the plug-in alone: %.0f / %.0f = %.2f (goal >= 0.90)\n",
                        json->values_per_s, alone, json->values_per_s / alone);
            std::printf("Sparkplug B CPU time per value against JSON's, all of it: %.2f / %.1f us = %.3f\n",
                        spb->cpu_us_per_value, json->cpu_us_per_value, spb->cpu_us_per_value / json->cpu_us_per_value);
            std::printf("Sparkplug B CPU time of publishing per value against JSON's: %.2f / %.1f us = %.3f (goal <= "
                        "0.10)\n",
                        publishing_us(*spb), publishing_us(*json), publishing_us(*spb) / publishing_us(*json));
        }
        std::printf("Sparkplug B values per second against the plug-in alone: %.0f / %.0f = %.2f (goal >= 0.95)\n",
                    spb->values_per_s, alone, spb->values_per_s / alone);
        return 0;
    }
    const double published = json->values_per_s;

    GatewayProcess slow;
    const QString slow_stats = slow.dir() + QStringLiteral("/stats.json");
    if (!start_gateway(slow, plant_yaml(ports, latency_period_ms, broker.url(), "  stats_s: 1\n"), slow_stats)) {
        std::fprintf(stderr, "krelt-gateway did not publish: %s\n", slow.stderr_text().constData());
        return 1;
    }
    const std::vector<double> latency = latencies_ms(broker, factory, ports[0]);
    slow.stop();
    if (latency.empty()) {
        std::fprintf(stderr, "no latency samples\n");
        return 1;
    }
    std::printf("value changed in krelt-sim -> MQTT message at a subscriber, %zu changes, period %d ms: "
                "median %.1f ms (%.2f periods), p99 %.1f ms (%.2f periods)\n",
                latency.size(), latency_period_ms, quantile(latency, 0.5), quantile(latency, 0.5) / latency_period_ms,
                quantile(latency, 0.99), quantile(latency, 0.99) / latency_period_ms);
    broker.stop();
    for (auto &sim : sims)
        sim->stop();
    std::printf("published values per second against the plug-in alone: %.0f / %.0f = %.2f (goal >= 0.90)\n", published,
                alone, published / alone);
    return 0;
}

#include "gateway_bench.moc"
