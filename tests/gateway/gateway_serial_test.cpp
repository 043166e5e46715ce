// SPDX-License-Identifier: Apache-2.0
// krelt-gateway on a serial link (a socat pty pair, krelt-sim on its other end): values arrive;
// the device going away turns the tags stale, and when it comes back under the same name the
// gateway opens it again and the values are good again.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace krelt::test;

namespace {

bool has_quality(const Message &m, const char *q)
{
    return m.json().value(QLatin1String("quality")).toString() == QLatin1String(q);
}

}  // namespace

class GatewaySerialTest : public QObject
{
    Q_OBJECT

private slots:
    void a_device_that_comes_back_is_opened_again();
};

void GatewaySerialTest::a_device_that_comes_back_is_opened_again()
{
    QTemporaryDir dir;
    const QString plc_end = dir.filePath(QStringLiteral("plc"));
    const QString host_end = dir.filePath(QStringLiteral("host"));
    PtyPair pty;
    pty.set_link_names(plc_end, host_end);
    QVERIFY2(pty.start(), pty.error_text());
    QTemporaryFile load;
    QVERIFY(load.open());
    load.write(boiler_registers());
    load.flush();
    const QStringList sim_args{"--serial", plc_end, "--baud", "115200", "--stations", "1", "--load", load.fileName()};
    auto sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start(sim_args), sim->error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    PlantOptions options;
    options.serial_device = host_end;
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(0, broker.url(), options)));
    const QString count = QStringLiteral("plant/boiler/count");
    QVERIFY2(sub.wait_for(
                 count,
                 [](const Message &m) { return has_quality(m, "good") && m.payload.startsWith("{\"value\":65535,"); }),
             gateway.stderr_text().constData());

    // The cable pulled: both ends go, the simulator ends with them.
    pty.vanish();
    sim->process().waitForFinished(mqtt_wait_ms);
    QVERIFY2(sub.wait_for(count, [](const Message &m) { return has_quality(m, "stale"); }),
             gateway.stderr_text().constData());
    QVERIFY(gateway.running());
    // Tried and not found, more than once, before it comes back.
    QVERIFY(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/stats"), [](const Message &m) {
        const QJsonObject link =
            m.json().value(QLatin1String("links")).toObject().value(QLatin1String("line1")).toObject();
        return link.value(QLatin1String("link_failures")).toInt() >= 3;
    }));

    // Plugged in again under the same name.
    const size_t before = sub.on(count).size();
    QVERIFY2(pty.start(), pty.error_text());
    sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start(sim_args), sim->error_text());
    QVERIFY2(wait_until([&] {
                 const std::vector<Message> all = sub.on(count);
                 return all.size() > before && has_quality(all.back(), "good");
             }),
             gateway.stderr_text().constData());
    QVERIFY(gateway.stderr_text().contains("is back"));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim->stop());
}

QTEST_GUILESS_MAIN(GatewaySerialTest)
#include "gateway_serial_test.moc"
