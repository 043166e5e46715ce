// SPDX-License-Identifier: Apache-2.0
// krelt-gateway's metrics endpoint, scraped by a real Prometheus (Debian's) on a free loopback port:
// its query API shows the counters move with krelt-sim's faults (replies too late, refusals, a link
// gone and back), and promtool finds nothing wrong in what /metrics serves. A port that is taken
// stops the start.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/support_common/sim_process.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

using namespace krelt::test;

namespace {

// The body of a GET, or no value when it does not answer 200 within the time given.
std::optional<QByteArray> http_get(const QUrl &url, int timeout_ms = 5000)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Declared after the manager, so it is destroyed first. The manager is the reply's parent and
    // would otherwise delete it before the unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    // The loop is the timer's context object, so a reply that comes early leaves no shot to fire
    // into a loop that is gone.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Both checks are needed: a reply still running when the timer quits the loop reports NoError,
    // and would pass for an empty body. Qt turns HTTP error statuses into reply errors, so a 503
    // ends here too.
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

// Debian's prometheus, scraping one target every second, its data in a folder of its own.
class Prometheus
{
public:
    ~Prometheus()
    {
        // The process has to be gone before the members are destroyed, because its data lies in
        // the temporary folder that goes with them. It gets 10 s to end by itself, then is killed.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    bool start(quint16 target_port)
    {
        port_ = free_loopback_port();
        QFile config(dir_.filePath(QStringLiteral("prometheus.yml")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // Prometheus refuses a scrape_timeout longer than the scrape_interval, so both are set. No
        // metrics_path is given, which leaves the default, /metrics.
        config.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                     "scrape_configs:\n  - job_name: krelt-gateway\n    static_configs:\n"
                     "      - targets: ['127.0.0.1:"
                     + QByteArray::number(target_port) + "']\n");
        config.close();
        // Kept in a file so that log() can show it when a check fails; it must be set before the
        // process starts.
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("prometheus.log")));
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("prometheus"),
                       {QStringLiteral("--config.file=") + config.fileName(),
                        QStringLiteral("--storage.tsdb.path=") + dir_.filePath(QStringLiteral("data")),
                        QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
        if (!process_.waitForStarted(mqtt_wait_ms))
            return false;
        // A started process does not answer queries yet, so its readiness page is polled, with 1 s
        // for a try. The state is looked at first, so an answer counts while our own process is
        // running.
        return wait_until([&] {
            return process_.state() == QProcess::Running
                   && http_get(QUrl(QStringLiteral("http://127.0.0.1:%1/-/ready").arg(port_)), 1000).has_value();
        });
    }
    // The value of an instant query's one sample, or no value while it has none.
    std::optional<double> query(const QString &promql)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(port_));
        // The selectors hold braces, quotes and equals signs; passing them through QUrlQuery keeps
        // them one parameter of the URL.
        url.setQuery(QUrlQuery{{QStringLiteral("query"), promql}});
        const std::optional<QByteArray> body = http_get(url);
        if (!body)
            return std::nullopt;
        // A missing or mistyped step yields an empty object or array in Qt, so an unexpected body
        // ends as an empty result and not as a crash.
        const QJsonArray result = QJsonDocument::fromJson(*body)
                                      .object()
                                      .value(QLatin1String("data"))
                                      .toObject()
                                      .value(QLatin1String("result"))
                                      .toArray();
        // Several series are no value either: a selector has to name its labels closely enough to
        // match a single one.
        if (result.size() != 1)
            return std::nullopt;
        return result.at(0).toObject().value(QLatin1String("value")).toArray().at(1).toString().toDouble();
    }
    // Waits until the query's value is one `accept` takes.
    bool wait_for(const QString &promql, const std::function<bool(double)> &accept, double *seen = nullptr)
    {
        // Asks again until the value is accepted or 60 s are over. `seen` is written for rejected
        // values too, so after success it holds the accepted one, and after a failure the last one
        // read.
        return wait_until(
            [&] {
                const std::optional<double> value = query(promql);
                if (value && seen)
                    *seen = *value;
                return value && accept(*value);
            },
            60000);
    }
    QByteArray log() const { return file_text(dir_.filePath(QStringLiteral("prometheus.log"))); }

private:
    // Declared before the process, so the folder is removed after the QProcess is destroyed.
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

QByteArray config_text(quint16 lossy_port, quint16 refusing_port, const QString &broker_url, quint16 metrics_port)
{
    QByteArray out = "groups:\n  fast: 50\nlinks:\n";
    // Both links get the same settings apart from name and port, so differences between their
    // counters come from the simulators. The name also becomes the `link` label that the queries
    // select by.
    const auto link = [&](const QByteArray &name, quint16 port) {
        out += "  - name: " + name + "\n    tcp: 127.0.0.1:" + QByteArray::number(port)
               + "\n    timeout_ms: 200\n    stations:\n      - station: 1\n        name: " + name
               + "_plc\n        tags:\n          - {name: level, address: R100, type: uint16, group: fast}\n";
    };
    link("lossy", lossy_port);
    link("refusing", refusing_port);
    out += "mqtt:\n  url: " + broker_url.toUtf8() + "\n  client_id: gw-metrics\n  prefix: plant\n  stats_s: 1\n"
           + "  format: both\n  sparkplug: {group_id: plant, edge_node_id: gw-metrics}\n";
    out += "metrics:\n  listen: 127.0.0.1:" + QByteArray::number(metrics_port) + "\n";
    return out;
}

}  // namespace

class GatewayMetricsTest : public QObject
{
    Q_OBJECT

private slots:
    void prometheus_sees_the_counters_move_with_the_faults();
    void a_taken_port_stops_the_start();
};

void GatewayMetricsTest::prometheus_sees_the_counters_move_with_the_faults()
{
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    // Half the replies of one PLC come 500 ms late, after the link's 200 ms time-out; half of the
    // other's are refusals (error code 4).
    SimProcess lossy;
    // A delayed reply comes about 300 ms after its request was given up, so one delay can move
    // both the time-out and the late-reply counter. The fixed seed keeps the draw of faults the
    // same from run to run.
    QVERIFY2(lossy.start({"--stations", "1", "--fault", "delay:500", "--fault-rate", "0.5", "--seed", "1"}),
             lossy.error_text());
    // Chosen here and not by the simulator, because a second one must later start on the same port
    // with the same arguments.
    const quint16 refusing_port = free_loopback_port();
    const QStringList refusing_args{"--tcp",        QStringLiteral("127.0.0.1:%1").arg(refusing_port),
                                    "--stations",   "1",
                                    "--fault",      "error:4",
                                    "--fault-rate", "0.5",
                                    "--seed",       "1"};
    // Held by pointer so that a new process can take its place halfway through the test.
    auto refusing = std::make_unique<SimProcess>();
    QVERIFY2(refusing->start(refusing_args), refusing->error_text());
    const quint16 metrics_port = free_loopback_port();
    GatewayProcess gateway;
    QVERIFY(gateway.start(config_text(lossy.port(), refusing_port, broker.url(), metrics_port)));
    Prometheus prometheus;
    QVERIFY2(prometheus.start(metrics_port), prometheus.log().constData());

    const auto above = [](double floor) { return [floor](double v) { return v > floor; }; };
    double first = 0;
    // The accepted value is kept as the floor of the next wait: if 3 is seen here, that one needs
    // more than 3, which shows the counter still moving and not just set once.
    QVERIFY2(prometheus.wait_for(QStringLiteral("krelt_gateway_timeouts_total{link=\"lossy\"}"), above(0), &first),
             prometheus.log().right(2000).constData());
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_timeouts_total{link=\"lossy\"}"), above(first)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_late_replies_total{link=\"lossy\"}"), above(0)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_refusals_total{link=\"refusing\"}"), above(0)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_answers_total{link=\"refusing\"}"), above(0)));
    // A delay is no refusal.
    QCOMPARE(prometheus.query(QStringLiteral("krelt_gateway_refusals_total{link=\"lossy\"}")),
             std::optional<double>(0));
    // Histogram buckets are cumulative: this one counts the requests that took 0.25 s or less. The
    // refusing simulator adds no delay, so its answers should land there.
    QVERIFY(prometheus.wait_for(
        QStringLiteral("krelt_gateway_request_duration_seconds_bucket{link=\"refusing\",le=\"0.25\"}"), above(0)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_values_published_total{sink=\"json\"}"), above(0)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_values_published_total{sink=\"sparkplug\"}"), above(0)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_broker_up"), [](double v) { return v == 1; }));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_link_up{link=\"refusing\"}"),
                                [](double v) { return v == 1; }));

    // The refusing PLC goes away and comes back on its port: its link goes down, and is connected again.
    QVERIFY(refusing->stop());
    // The 0 must be seen before the simulator is started again. With one scrape a second, a quick
    // restart could fall between two scrapes and never show.
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_link_up{link=\"refusing\"}"),
                                [](double v) { return v == 0; }));
    refusing = std::make_unique<SimProcess>();
    QVERIFY2(refusing->start(refusing_args), refusing->error_text());
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_link_reconnects_total{link=\"refusing\"}"), above(0)));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_link_up{link=\"refusing\"}"),
                                [](double v) { return v == 1; }));
    // The broker away: the gateway says so, and its queue keeps what it publishes.
    QVERIFY(broker.stop());
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_broker_up"), [](double v) { return v == 0; }));
    QVERIFY(prometheus.wait_for(QStringLiteral("krelt_gateway_publish_queue_messages"), above(0)));

    // What a scrape gets, as promtool's linter reads it.
    const std::optional<QByteArray> text =
        http_get(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(metrics_port)));
    // Makes sure there is something to lint, since an empty page would give promtool nothing to
    // complain about.
    QVERIFY(text && text->contains("krelt_gateway_request_duration_seconds_bucket"));
    QProcess promtool;
    // Merged, so that `said` holds whatever promtool prints on either channel.
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(promtool.waitForStarted(mqtt_wait_ms));
    promtool.write(*text);
    // promtool reads its input to the end; without this it would go on waiting and waitForFinished
    // would time out.
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(mqtt_wait_ms));
    const QByteArray said = promtool.readAll();
    QVERIFY2(promtool.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    // The broker is still away here, so the gateway has to exit with 0 even without a connection
    // to it.
    QCOMPARE(gateway.stop(), 0);
}

void GatewayMetricsTest::a_taken_port_stops_the_start()
{
    QTcpServer holder;
    // Port 0 lets the system pick a free one, and the listening socket holds it until the test
    // ends, so the gateway's own bind to that address must fail.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    GatewayProcess gateway;
    // The ports of the links and the broker are placeholders, as this test looks at the metrics
    // port alone. The launch itself must succeed; the refusal shows afterwards, when the process
    // ends.
    QVERIFY(gateway.start(config_text(1, 2, QStringLiteral("tcp://127.0.0.1:1"), holder.serverPort())));
    QVERIFY(wait_until([&] { return !gateway.running(); }));
    QVERIFY2(gateway.stderr_text().contains(
                 QStringLiteral("metrics: cannot listen on 127.0.0.1:%1").arg(holder.serverPort()).toUtf8()),
             gateway.stderr_text().constData());
}

QTEST_GUILESS_MAIN(GatewayMetricsTest)
#include "gateway_metrics_test.moc"
