// SPDX-License-Identifier: Apache-2.0
// The gateway's part of a tag map: its `mqtt:` section, checked key by key with the line of each
// mistake ("FILE:LINE: reason").
//
//   mqtt:
//     url: tcp://127.0.0.1:1883   # or mqtts://HOST:PORT with ca_file, cert_file, key_file
//     client_id: krelt-line1      # krelt-gateway-HOSTNAME-MAP when left out (MAP: the file's name)
//     prefix: plant               # every topic starts with it (krelt)
//     qos: 1                      # of every message the gateway publishes (0, 1 or 2)
//     username: gw                # password from password_file, never in the file itself
//     password_file: /etc/krelt/mqtt-password   # or mqtt-password: a name without '/' is a credential
//                                 # of the service, $CREDENTIALS_DIRECTORY/NAME (key_file too)
//     insecure_skip_verify: false # true: take any broker certificate (test rigs only)
//     buffer: 100000              # messages kept while the broker is away; then the oldest go
//     buffer_mb: 64               # and at most this many MiB of them
//     persistence_dir: /var/lib/krelt-gateway   # Paho keeps those in its hands in files there
//     republish_s: 60             # every value at least this often; 0: every reading
//     stats_s: 10                 # the stats topic's period
//     reconnect_max_s: 8          # the broker's reconnect back-off, from 250 ms up to this
//     format: json                # json, sparkplug (Sparkplug B) or both
//     sparkplug:                  # with format sparkplug or both
//       group_id: plant           # spBv1.0/GROUP_ID/.../EDGE_NODE_ID[/STATION]
//       edge_node_id: line1-gw
//       primary_host_id: scada    # optional: births wait for this host's STATE to say online
//     home_assistant:             # Home Assistant's MQTT discovery (off when left out)
//       discovery_prefix: homeassistant   # its configs under it (homeassistant)
//       status_topic: homeassistant/status # its birth message: configs sent again (DISCOVERY_PREFIX/status)
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace krelt::gateway {

// What the gateway publishes: its JSON topics, Sparkplug B, or both side by side.
enum class OutputFormat { Json, Sparkplug, Both };

// The Sparkplug B edge node the gateway is (each a topic level: no '/', '+' or '#').
struct SparkplugSettings
{
    QString group_id;
    QString edge_node_id;
    QString primary_host_id;  // empty: no primary host is waited for
};

struct HomeAssistantSettings
{
    QString discovery_prefix = QStringLiteral("homeassistant");
    QString status_topic = QStringLiteral("homeassistant/status");
};

struct MqttSettings
{
    QString url = QStringLiteral("tcp://127.0.0.1:1883");  // as Paho takes it (mqtts:// becomes ssl://)
    QString client_id;
    QString prefix = QStringLiteral("krelt");
    int qos = 1;
    QString username;
    QString password;  // read from password_file
    QString ca_file;
    QString cert_file;
    QString key_file;
    int buffer = 100000;
    int buffer_mb = 64;
    // The broker's certificate is checked against ca_file and the url's host name unless this is set.
    bool insecure_skip_verify = false;
    QString persistence_dir;
    int republish_s = 60;
    int stats_s = 10;
    int reconnect_max_s = 8;
    std::optional<HomeAssistantSettings> home_assistant;  // set: its discovery configs are published
    OutputFormat format = OutputFormat::Json;
    SparkplugSettings sparkplug;

    bool json_on() const { return format != OutputFormat::Sparkplug; }
    bool sparkplug_on() const { return format != OutputFormat::Json; }
    bool tls() const { return url.startsWith(QLatin1String("ssl://")); }
};

// The `mqtt:` section of a tag map file, from the text the tag map reader read (TagMapResult::
// text). Errors are "FILE:LINE: reason", `file_name` as the file is named in them. YAML that does
// not load and an mqtt that is no mapping give no settings and no error here: the tag map reader
// says them.
std::optional<MqttSettings> parse_mqtt_settings(const QByteArray &yaml, const QString &file_name, QStringList *errors);

// krelt-gateway-HOSTNAME-MAP, MAP the tag map file's name without its suffix (the instance of the
// systemd unit), with the characters a topic level cannot take replaced.
QString default_client_id(const QString &map_file);

}  // namespace krelt::gateway
