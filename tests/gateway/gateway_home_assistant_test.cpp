// SPDX-License-Identifier: Apache-2.0
// krelt-gateway's Home Assistant discovery against a real mosquitto and krelt-sim: every config
// holds only the keys Home Assistant's MQTT integration documents for its component, and the ones
// it requires; each tag becomes the entity its type and access call for; a write through a number
// entity's command topic reaches the simulated PLC; Home Assistant's "online" gets every config
// again; a reload deletes the configs of the tags that left the map.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/support_common/sim_process.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>

#include <map>
#include <memory>

#include <signal.h>

using namespace krelt::test;

namespace {

// Subscription filter for the late clients that stand in for a Home Assistant started afterwards.
// Its first level has to equal the discovery_prefix that Plant::config() writes, or those clients
// would wait for configs that come under another prefix.
const QString discovery = QStringLiteral("homeassistant/#");
// The one topic named by the configs whose payload is compared as plain text, not JSON. The $
// stands in the second level, so a subscription to "#" still matches it; MQTT keeps only topics
// that begin with $ out of a leading wildcard.
const QString status_topic = QStringLiteral("plant/$gateway/gw-test/status");

// The keys of Home Assistant's MQTT discovery, as its integration's documentation lists them: those
// every MQTT entity takes, and each component's own.
const QSet<QString> entity_keys = {"availability",
                                   "availability_mode",
                                   "availability_template",
                                   "availability_topic",
                                   "device",
                                   "enabled_by_default",
                                   "encoding",
                                   "entity_category",
                                   "entity_picture",
                                   "icon",
                                   "json_attributes_template",
                                   "json_attributes_topic",
                                   "name",
                                   "object_id",
                                   "origin",
                                   "payload_available",
                                   "payload_not_available",
                                   "platform",
                                   "qos",
                                   "unique_id"};
// Doubles as the list of components a config may have. schema_fault() looks a component up here
// first and then calls at() on required_keys as well, so a component added here needs an entry
// there too, or at() throws.
const std::map<QString, QSet<QString>> component_keys = {
    {"sensor",
     {"device_class", "expire_after", "force_update", "last_reset_value_template", "options",
      "suggested_display_precision", "state_class", "state_topic", "unit_of_measurement", "value_template"}},
    {"binary_sensor",
     {"device_class", "expire_after", "force_update", "off_delay", "payload_off", "payload_on", "state_topic",
      "value_template"}},
    {"number",
     {"command_template", "command_topic", "device_class", "max", "min", "mode", "optimistic", "payload_reset",
      "retain", "state_topic", "step", "unit_of_measurement", "value_template"}},
    {"switch",
     {"command_template", "command_topic", "device_class", "optimistic", "payload_off", "payload_on", "retain",
      "state_off", "state_on", "state_topic", "value_template"}},
    {"text",
     {"command_template", "command_topic", "max", "min", "mode", "pattern", "retain", "state_topic", "value_template"}},
};
// What a component needs beyond unique_id and device, which schema_fault() adds for each of them.
// The writable three need a command_topic; their state_topic is compared by the per-tag case
// instead.
const std::map<QString, QSet<QString>> required_keys = {
    {"sensor", {"state_topic"}},   {"binary_sensor", {"state_topic"}}, {"number", {"command_topic"}},
    {"switch", {"command_topic"}}, {"text", {"command_topic"}},
};
// Checked against the nested device object alone. A key such as "name" is also an entity key, so
// each level of the config has its own set.
const QSet<QString> device_keys = {"configuration_url", "connections",    "hw_version", "identifiers",
                                   "manufacturer",      "model",          "model_id",   "name",
                                   "serial_number",     "suggested_area", "sw_version", "via_device"};
const QSet<QString> availability_keys = {"payload_available", "payload_not_available", "topic", "value_template"};
const QSet<QString> origin_keys = {"name", "sw_version", "support_url"};

QSet<QString> keys_of(const QJsonObject &object)
{
    // The list is kept in a variable because both iterators must come from the same container; two
    // calls of keys() would give iterators into two different temporaries.
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// What is wrong with a config on `topic` by the documented schema, or empty.
QString schema_fault(const QString &topic, const QJsonObject &config)
{
    // Compiled once, on the first call. No character class admits a slash, so the topic has
    // exactly five levels: homeassistant/number/gw-test/boiler_count/config matches and captures
    // "number" as the component.
    static const QRegularExpression form(
        QStringLiteral("^homeassistant/([a-z_]+)/([a-zA-Z0-9_-]+)/([a-zA-Z0-9_-]+)/config$"));
    const QRegularExpressionMatch match = form.match(topic);
    if (!match.hasMatch())
        return QStringLiteral("topic not PREFIX/COMPONENT/NODE_ID/OBJECT_ID/config");
    const QString component = match.captured(1);
    // Has to come before the at() lookups below, which throw for a component the maps don't hold.
    if (!component_keys.count(component))
        return QStringLiteral("component %1 not one of ours").arg(component);
    const QSet<QString> keys = keys_of(config);
    // Set difference: what is left belongs neither to the common keys nor to this component. A
    // command_topic in a sensor's config would be left over and named in the fault, while the same
    // key in a number's config is taken out.
    const QSet<QString> unknown = keys - entity_keys - component_keys.at(component);
    if (!unknown.isEmpty())
        return QStringLiteral("keys not in the %1 schema: %2").arg(component, QStringList(unknown.values()).join(','));
    // Evaluated from left to right: first the union, then the config's keys are taken away. For a
    // number that is command_topic, unique_id and device, less what the config holds.
    const QSet<QString> missing = required_keys.at(component) + QSet<QString>{"unique_id", "device"} - keys;
    if (!missing.isEmpty())
        return QStringLiteral("required keys missing: %1").arg(QStringList(missing.values()).join(','));
    // A device that is not an object reads as an empty one. It has no unknown keys then, but the
    // test for an identifiers array still turns it down.
    const QJsonObject device = config.value(QLatin1String("device")).toObject();
    if (!(keys_of(device) - device_keys).isEmpty() || !device.value(QLatin1String("identifiers")).isArray())
        return QStringLiteral("device keys not in the schema, or no identifiers list");
    // The origin is not among the required keys above, yet it is required in effect: a missing one
    // reads as an empty object and fails for want of a name.
    if (!(keys_of(config.value(QLatin1String("origin")).toObject()) - origin_keys).isEmpty()
        || !config.value(QLatin1String("origin")).toObject().contains(QLatin1String("name")))
        return QStringLiteral("origin without a name, or keys not in its schema");
    // Availability may be left out altogether. Once it is there, each entry needs a topic and the
    // mode has to be spelled out, since an absent mode reads as an empty string and is a fault.
    if (config.contains(QLatin1String("availability"))) {
        for (const QJsonValue &each : config.value(QLatin1String("availability")).toArray())
            if (!(keys_of(each.toObject()) - availability_keys).isEmpty()
                || !each.toObject().contains(QLatin1String("topic")))
                return QStringLiteral("an availability entry without a topic, or keys not in its schema");
        if (config.value(QLatin1String("availability_mode")).toString() != QLatin1String("all"))
            return QStringLiteral("availability_mode is not all");
    }
    if (component == QLatin1String("number")) {
        // Absent limits both read as 0, and 0 < 0 is false, so a number without min and max is a
        // fault too, although neither is in required_keys.
        if (!(config.value(QLatin1String("min")).toDouble() < config.value(QLatin1String("max")).toDouble()))
            return QStringLiteral("number: min not below max");
        // An absent step reads as 0 and so is reported here.
        if (config.value(QLatin1String("step")).toDouble() < 0.001)
            return QStringLiteral("number: step below 0.001");
        // The mode is optional: the default handed to toString() makes an absent one count as
        // "auto". The same goes for a text's max below, where an absent one counts as 255.
        if (!QStringList{"auto", "box", "slider"}.contains(config.value(QLatin1String("mode")).toString("auto")))
            return QStringLiteral("number: mode not auto, box or slider");
    }
    if (component == QLatin1String("text") && config.value(QLatin1String("max")).toInt(255) > 255)
        return QStringLiteral("text: max above 255");
    // A null string, for which isEmpty() holds; callers take that as "no fault".
    return QString();
}

// Writes the simulator's initial registers to a file that it gets by name. QTemporaryFile removes
// the file when destroyed, so the owner has to hold on to the pointer for as long as the simulator
// may read it. If open() fails, the object still comes back, never null, but with nothing written.
std::unique_ptr<QTemporaryFile> load_file()
{
    auto file = std::make_unique<QTemporaryFile>();
    if (file->open()) {
        file->write(boiler_registers());
        // The simulator is another process and sees only what has left this object's buffer; the
        // file stays open here, so no close does the flushing.
        file->flush();
    }
    return file;
}

// Publishes once, not retained, through the mosquitto_pub program. With QoS 1 the client waits for
// the broker's acknowledgement, so true means that the broker has the message, not that the
// gateway has acted on it; callers wait for the effect themselves.
bool publish(const Broker &broker, const QString &topic, const QByteArray &payload)
{
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-t", topic, "-m", payload});
    // waitForFinished() is false both when the program could not be started and when it ran out of
    // time; the exit code is looked at only after a finished run.
    return pub.waitForFinished(mqtt_wait_ms) && pub.exitCode() == 0;
}

QString config_topic(const QString &component, const QString &tag)
{
    // The component is part of the topic, so a tag that changes its kind of entity changes its
    // topic as well. For "number" and "count" this gives
    // homeassistant/number/gw-test/boiler_count/config.
    return QStringLiteral("homeassistant/%1/gw-test/boiler_%2/config").arg(component, tag);
}

// The configs that arrived on `sub`, last one a topic, deletions left out.
std::map<QString, QJsonObject> configs_of(Subscriber &sub)
{
    // Replays the messages in the order they arrived, so the map ends up with what a retaining
    // broker would hold at the time of the call. It is a snapshot: callers that expect more to
    // come call it again from within wait_until().
    std::map<QString, QJsonObject> out;
    for (const Message &m : sub.messages()) {
        if (!m.topic.startsWith(QLatin1String("homeassistant/")) || !m.topic.endsWith(QLatin1String("/config")))
            continue;
        // An empty payload on a retained topic is how MQTT deletes it. Erasing a topic that is not
        // in the map does nothing, and a config that arrives after a deletion is entered anew.
        if (m.payload.isEmpty())
            out.erase(m.topic);
        else
            out[m.topic] = m.json();
    }
    return out;
}

// Plant::start() waits for exactly this number, so a tag added to or taken from boiler_tags() has
// to be counted here, or no plant gets past its start.
const int boiler_entities = 11 + 1;  // its tags and the gateway's status

// One whole installation: broker, simulator, gateway and a subscriber that records what is
// published. Members are destroyed in reverse order, so the subscriber and the gateway go before
// the simulator and the broker they talk to.
struct Plant
{
    Broker broker;
    SimProcess sim;
    std::unique_ptr<QTemporaryFile> load = load_file();
    GatewayProcess gateway;
    std::unique_ptr<Subscriber> sub;

    // Builds the gateway's configuration from the simulator's port and the broker's address, so
    // start() calls it once both are up. The reload case calls it again with edited tags;
    // everything else stays the same, and the tags are the only difference the gateway finds.
    QByteArray config(const QByteArray &tags = boiler_tags()) const
    {
        PlantOptions options;
        // The leading spaces are part of the YAML: they set the level at which home_assistant is
        // nested.
        options.extra_mqtt = "  home_assistant: {discovery_prefix: homeassistant}\n";
        options.tags = tags;
        return plant_config(sim.port(), broker.url(), options);
    }
    bool start()
    {
        // The chain stops at the first part that fails, and sub stays null then. --trace makes the
        // simulator log the frames that the number case looks for in its stderr.
        if (!broker.start() || !sim.start({"--stations", "1", "--load", load->fileName(), "--trace"}))
            return false;
        sub = std::make_unique<Subscriber>(broker);
        // The subscriber is started before the gateway so that it sees the messages from the first
        // one on, including those that are not retained. The start counts as done only when all
        // twelve configs have come, which lets the cases read configs_of() without waiting.
        return sub->start(QStringLiteral("#")) && gateway.start(config())
               && wait_until([&] { return int(configs_of(*sub).size()) == boiler_entities; });
    }
};

}  // namespace

// Qt Test runs the slots in the order they are declared. The cases up to the switch share plant_
// and write tag values at most, leaving the configs alone. The last two cause configs to be sent
// again or deleted, so each starts a Plant of its own.
class GatewayHomeAssistantTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Stops the shared processes after the last case. Qt Test calls this even when initTestCase()
    // failed.
    void cleanupTestCase() { plant_.reset(); }
    void every_tag_is_the_entity_its_type_and_access_call_for_data();
    void every_tag_is_the_entity_its_type_and_access_call_for();
    void configs_hold_the_documented_keys_and_live_topics();
    void a_write_through_a_number_entity_reaches_the_plc();
    void a_switch_sends_what_the_set_topic_takes();
    void home_assistant_online_gets_every_config_again();
    void a_reload_deletes_the_configs_of_tags_that_left();

private:
    std::unique_ptr<Plant> plant_;  // for the cases that change nothing of the configs
};

// Runs once before the cases; when a check fails here, Qt Test runs none of them, so they may rely
// on plant_ being started.
void GatewayHomeAssistantTest::initTestCase()
{
    plant_ = std::make_unique<Plant>();
    QVERIFY2(plant_->start(), plant_->broker.error());
}

// Qt Test pairs this with the slot of the same name without _data and runs that slot once for each
// row. min, max and step are compared for numbers only, and max also for the text; the zeros in
// the other rows are fillers.
void GatewayHomeAssistantTest::every_tag_is_the_entity_its_type_and_access_call_for_data()
{
    // Ranges worked by hand from the tag's raw type, scale and offset (plant_config.h's tags).
    // clang-format off
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("component");
    // An empty unit stands for a config without unit_of_measurement, because an absent key reads
    // as an empty string.
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::newRow("float32, read")         << "temperature" << "sensor"        << "°C" << 0.0 << 0.0 << 0.0;
    // The raw limits go through the tag's scaling: -32768 * 0.1 - 5 = -3281.8 and 32767 * 0.1 - 5
    // = 3271.7. One raw count is worth the scale, hence the step of 0.1.
    QTest::newRow("int16 * 0.1 - 5, write") << "level"      << "number"        << "%"  << -32768 * 0.1 - 5 << 32767 * 0.1 - 5 << 0.1;
    QTest::newRow("uint32, read")          << "runtime"     << "sensor"        << ""   << 0.0 << 0.0 << 0.0;
    QTest::newRow("int32, read")           << "offset"      << "sensor"        << ""   << 0.0 << 0.0 << 0.0;
    QTest::newRow("uint16, write")         << "count"       << "number"        << ""   << 0.0 << 65535.0 << 1.0;
    QTest::newRow("bool X, read")          << "running"     << "binary_sensor" << ""   << 0.0 << 0.0 << 0.0;
    QTest::newRow("bool Y, write")         << "burner_on"   << "switch"        << ""   << 0.0 << 0.0 << 0.0;
    QTest::newRow("a bit of R, read")      << "alarm"       << "binary_sensor" << ""   << 0.0 << 0.0 << 0.0;
    // For a text, max is a length in characters, not a value.
    QTest::newRow("string of 8, write")    << "recipe"      << "text"          << ""   << 0.0 << 8.0 << 0.0;
    // Sixteen bits hold four BCD digits, so the limit is 9999 and not the 65535 of the uint16 row.
    QTest::newRow("bcd16, write")          << "setpoint"    << "number"        << ""   << 0.0 << 9999.0 << 1.0;
    QTest::newRow("bcd32, read")           << "total"       << "sensor"        << ""   << 0.0 << 0.0 << 0.0;
    // clang-format on
}

void GatewayHomeAssistantTest::every_tag_is_the_entity_its_type_and_access_call_for()
{
    QFETCH(QString, tag);
    QFETCH(QString, component);
    QFETCH(QString, unit);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    const std::map<QString, QJsonObject> configs = configs_of(*plant_->sub);
    const QString topic = config_topic(component, tag);
    // The component is checked through the topic: a tag announced as another kind of entity has
    // its config elsewhere and is not found here. The check also has to precede at(), which would
    // throw.
    QVERIFY2(configs.count(topic), qPrintable(topic));
    const QJsonObject config = configs.at(topic);
    QCOMPARE(config.value(QLatin1String("name")).toString(), tag);
    QCOMPARE(config.value(QLatin1String("state_topic")).toString(), QStringLiteral("plant/boiler/") + tag);
    QCOMPARE(config.value(QLatin1String("unit_of_measurement")).toString(), unit);
    const bool writes = component == QLatin1String("number") || component == QLatin1String("switch")
                        || component == QLatin1String("text");
    // A tag that can't be written must have no command topic at all; the empty string compared for
    // it is what an absent key reads as.
    QCOMPARE(config.value(QLatin1String("command_topic")).toString(),
             writes ? QStringLiteral("plant/boiler/%1/set").arg(tag) : QString());
    if (component == QLatin1String("number")) {
        // The comparison is relative because products such as 32767 * 0.1 are not exact in binary
        // and the value has been through JSON text. An expected minimum of 0 leaves no tolerance:
        // only 0 matches it.
        QVERIFY(qFuzzyCompare(config.value(QLatin1String("min")).toDouble(), min));
        QVERIFY(qFuzzyCompare(config.value(QLatin1String("max")).toDouble(), max));
        QVERIFY(qFuzzyCompare(config.value(QLatin1String("step")).toDouble(), step));
    }
    if (component == QLatin1String("text"))
        QCOMPARE(config.value(QLatin1String("max")).toDouble(), max);
    if (component == QLatin1String("switch")) {
        // As the /set topic takes a bool, and as the state's template renders it.
        QCOMPARE(config.value(QLatin1String("payload_on")).toString(), QStringLiteral("true"));
        QCOMPARE(config.value(QLatin1String("payload_off")).toString(), QStringLiteral("false"));
        QCOMPARE(config.value(QLatin1String("state_on")).toString(), QStringLiteral("ON"));
    }
}

void GatewayHomeAssistantTest::configs_hold_the_documented_keys_and_live_topics()
{
    Plant &plant = *plant_;
    const std::map<QString, QJsonObject> configs = configs_of(*plant.sub);
    // Sets, so that duplicates fall together: twelve ids in the end mean that no two configs share
    // one, and a single station means that every via_device given is the same.
    QSet<QString> unique_ids;
    QSet<QString> stations;
    for (const auto &[topic, config] : configs) {
        QVERIFY2(!config.isEmpty(), qPrintable(topic));
        const QString fault = schema_fault(topic, config);
        QVERIFY2(fault.isEmpty(), qPrintable(topic + QStringLiteral(": ") + fault));
        unique_ids.insert(config.value(QLatin1String("unique_id")).toString());
        const QJsonObject device = config.value(QLatin1String("device")).toObject();
        const QString via = device.value(QLatin1String("via_device")).toString();
        // Configs whose device names no via_device are left out, so they don't count as a second
        // station.
        if (!via.isEmpty())
            stations.insert(via);
        // Every topic it names is one the gateway publishes: its status, or a value that holds "value" and "quality".
        QStringList named{config.value(QLatin1String("state_topic")).toString()};
        // A config without availability yields an empty array here and adds no topics.
        for (const QJsonValue &each : config.value(QLatin1String("availability")).toArray())
            named << each.toObject().value(QLatin1String("topic")).toString();
        for (const QString &state : named) {
            // An empty optional means that nothing came on the topic, so the check below has to
            // stand before m is dereferenced.
            const std::optional<Message> m = plant.sub->wait_for_any(state);
            QVERIFY2(m,
                     qPrintable(topic + QStringLiteral(" names ") + state + QStringLiteral(", on which nothing came")));
            if (state == status_topic)
                QCOMPARE(m->payload, QByteArray("online"));
            else
                QVERIFY2(m->json().contains(QLatin1String("value"))
                             && m->json().value(QLatin1String("quality")) == QLatin1String("good"),
                         m->payload.constData());
        }
    }
    QCOMPARE(int(unique_ids.size()), boiler_entities);
    // The station's device is reached through the gateway's, which is the device of the status entity.
    QCOMPARE(int(stations.size()), 1);
    const QJsonObject gateway_device = configs.at(QStringLiteral("homeassistant/binary_sensor/gw-test/status/config"))
                                           .value(QLatin1String("device"))
                                           .toObject();
    // The size check above guarantees that begin() points to an element. Home Assistant links the
    // two devices by this very equality: via_device has to repeat an identifier of the gateway's
    // device.
    QCOMPARE(gateway_device.value(QLatin1String("identifiers")).toArray().first().toString(), *stations.begin());
    // Retained, so that a Home Assistant started later finds them.
    Subscriber late(plant.broker);
    // A new client is needed for this. The broker sets the retain flag on stored messages it hands
    // to a new subscription, whereas plant.sub was subscribed before the gateway published and got
    // them as live messages.
    QVERIFY(late.start(discovery));
    QVERIFY(wait_until([&] { return int(configs_of(late).size()) == boiler_entities; }));
    for (const Message &m : late.messages())
        QVERIFY2(m.retained, qPrintable(m.topic));
}

void GatewayHomeAssistantTest::a_write_through_a_number_entity_reaches_the_plc()
{
    Plant &plant = *plant_;
    const std::map<QString, QJsonObject> configs = configs_of(*plant.sub);
    const QJsonObject count = configs.at(config_topic(QStringLiteral("number"), QStringLiteral("count")));
    // Home Assistant renders its number (7.0) through the command template: "{{ value | int }}" gives "7".
    QCOMPARE(count.value(QLatin1String("command_template")).toString(), QStringLiteral("{{ value | int }}"));
    // Marks the end of the trace so far; only what is logged after it can count as this case's
    // write.
    const qsizetype before = plant.sim.stderr_text().size();
    QVERIFY(publish(plant.broker, count.value(QLatin1String("command_topic")).toString(), "7"));
    // A write frame in the simulator's trace, then the value read back.
    static const QRegularExpression write_frame(QStringLiteral("rx <STX>01(42|45|47)"));
    // The trace is read afresh on each poll, as the simulator's output arrives while the test
    // waits.
    QVERIFY(wait_until([&] { return QString::fromLatin1(plant.sim.stderr_text().mid(before)).contains(write_frame); }));
    // The comma belongs to the pattern: without it a value of 70 or 7.5 would match as well.
    QVERIFY(plant.sub->wait_for(QStringLiteral("plant/boiler/count"),
                                [](const Message &m) { return m.payload.startsWith("{\"value\":7,"); }));
    // A scaled one takes what Home Assistant sends without a template: the float, 21.5 = raw 265.
    const QJsonObject level = configs.at(config_topic(QStringLiteral("number"), QStringLiteral("level")));
    QVERIFY(!level.contains(QLatin1String("command_template")));
    // The gateway undoes the scaling: (21.5 + 5) / 0.1 = 265 goes to the PLC, and reading it back
    // gives 265 * 0.1 - 5 = 21.5, the value awaited next.
    QVERIFY(publish(plant.broker, level.value(QLatin1String("command_topic")).toString(), "21.5"));
    QVERIFY(plant.sub->wait_for(QStringLiteral("plant/boiler/level"),
                                [](const Message &m) { return m.payload.startsWith("{\"value\":21.5,"); }));
    QVERIFY(plant.sub->wait_for(QStringLiteral("plant/boiler/level/set/result"),
                                [](const Message &m) { return m.json().value(QLatin1String("ok")).toBool(); }));
}

// Takes the topic and both payloads from the config itself, as Home Assistant would, so the config
// and what /set accepts are tested against each other. It switches on first and then off, checking
// the value read back each time.
void GatewayHomeAssistantTest::a_switch_sends_what_the_set_topic_takes()
{
    Plant &plant = *plant_;
    const QJsonObject burner =
        configs_of(*plant.sub).at(config_topic(QStringLiteral("switch"), QStringLiteral("burner_on")));
    // Home Assistant publishes payload_on as it stands; the state's template renders the value read back.
    QVERIFY(publish(plant.broker, burner.value(QLatin1String("command_topic")).toString(),
                    burner.value(QLatin1String("payload_on")).toString().toUtf8()));
    QVERIFY(plant.sub->wait_for(QStringLiteral("plant/boiler/burner_on/set/result"),
                                [](const Message &m) { return m.json().value(QLatin1String("ok")).toBool(); }));
    QVERIFY(plant.sub->wait_for(QStringLiteral("plant/boiler/burner_on"),
                                [](const Message &m) { return m.payload.startsWith("{\"value\":true,"); }));
    // The scan for false starts here. A false published before the switch was turned on would
    // otherwise pass for the result of turning it off.
    const size_t turned_on = plant.sub->messages().size();
    QVERIFY(publish(plant.broker, burner.value(QLatin1String("command_topic")).toString(),
                    burner.value(QLatin1String("payload_off")).toString().toUtf8()));
    QVERIFY(wait_until([&] {
        // Fetched again on each poll and walked by index, since the list grows while the test
        // waits.
        const std::vector<Message> &all = plant.sub->messages();
        for (size_t k = turned_on; k < all.size(); ++k)
            if (all[k].topic == QLatin1String("plant/boiler/burner_on")
                && all[k].payload.startsWith("{\"value\":false,"))
                return true;
        return false;
    }));
}

void GatewayHomeAssistantTest::home_assistant_online_gets_every_config_again()
{
    Plant plant;
    QVERIFY2(plant.start(), plant.broker.error());
    // start() has already waited for the first round of configs, so those found from this index on
    // were sent again.
    const size_t before = plant.sub->messages().size();
    const auto again = [&] {
        // Counts distinct topics, so one config sent twice can't make up for another that is still
        // missing.
        QSet<QString> topics;
        const std::vector<Message> &all = plant.sub->messages();
        for (size_t k = before; k < all.size(); ++k)
            if (all[k].topic.endsWith(QLatin1String("/config")) && !all[k].payload.isEmpty())
                topics.insert(all[k].topic);
        return int(topics.size());
    };
    // Its birth message under another word is no birth.
    QVERIFY(publish(plant.broker, QStringLiteral("homeassistant/status"), "offline"));
    QVERIFY(publish(plant.broker, QStringLiteral("homeassistant/status"), "online"));
    QVERIFY(wait_until([&] { return again() == boiler_entities; }));
    // Each one once: "offline" sent none.
    int configs_again = 0;
    const std::vector<Message> &all = plant.sub->messages();
    // This time messages are counted, not topics, and deletions too: a config sent twice would
    // bring the sum above twelve.
    for (size_t k = before; k < all.size(); ++k)
        configs_again += all[k].topic.endsWith(QLatin1String("/config")) ? 1 : 0;
    QCOMPARE(configs_again, boiler_entities);
}

void GatewayHomeAssistantTest::a_reload_deletes_the_configs_of_tags_that_left()
{
    Plant plant;
    QVERIFY2(plant.start(), plant.broker.error());
    // count leaves the map, level turns read-only: a sensor in place of its number.
    QByteArray tags = boiler_tags();
    // replace() changes nothing and reports nothing when the text is not found, so this line has
    // to match boiler_tags() to the letter, indentation and newline included.
    tags.replace("          - {name: count, address: R114, type: uint16, access: read-write}\n", "");
    // Picks out level by its unit, the only "%" among the tags. Without an access entry the tag is
    // read-only.
    tags.replace("unit: \"%\", access: read-write}", "unit: \"%\"}");
    // Overwrites the file the running gateway was started with, so the reload finds the new map
    // under the same path.
    QFile file(plant.gateway.config_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(plant.config(tags));
    // Closing writes out the buffer and has to come before the signal; otherwise the gateway could
    // read a file that is truncated or half written.
    file.close();
    ::kill(pid_t(plant.gateway.pid()), SIGHUP);
    // Looks for an empty payload in particular, because the config from the start came on the same
    // topic and any message at all would not do.
    const auto deleted = [&](const QString &topic) {
        return plant.sub->wait_for(topic, [](const Message &m) { return m.payload.isEmpty(); }).has_value();
    };
    QVERIFY(deleted(config_topic(QStringLiteral("number"), QStringLiteral("count"))));
    // The topic holds the component, so the new sensor config doesn't replace the number's: the
    // old topic has to be emptied on its own, or Home Assistant would keep both entities.
    QVERIFY(deleted(config_topic(QStringLiteral("number"), QStringLiteral("level"))));
    // Any message will do here, since level was a number until the reload and nothing was sent on
    // this topic before.
    QVERIFY(plant.sub->wait_for_any(config_topic(QStringLiteral("sensor"), QStringLiteral("level"))));
    // What the broker keeps is the new map's: a Home Assistant started now sees nothing of count.
    Subscriber late(plant.broker);
    QVERIFY(late.start(discovery));
    // One fewer, not two: count is gone, while level gives up its number config and gains a sensor
    // config, which leaves 12 - 1 = 11.
    QVERIFY(wait_until([&] { return int(configs_of(late).size()) == boiler_entities - 1; }));
    const std::map<QString, QJsonObject> kept = configs_of(late);
    QVERIFY(!kept.count(config_topic(QStringLiteral("number"), QStringLiteral("count"))));
    QVERIFY(kept.count(config_topic(QStringLiteral("sensor"), QStringLiteral("level"))));
    // SIGHUP ends a process that doesn't handle it, so the gateway must still be running after the
    // reload.
    QVERIFY(plant.gateway.running());
}

// Runs the cases under a QCoreApplication, which needs no display. The moc file is included after
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(GatewayHomeAssistantTest)
#include "gateway_home_assistant_test.moc"
