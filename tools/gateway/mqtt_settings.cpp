// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/mqtt_settings.h"

#include "tools/common/tool_sections.h"

#include <yaml-cpp/yaml.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtGlobal>

#include <map>

namespace krelt::gateway {

namespace {

// The text as written in the YAML: numbers and booleans come out as text too, and the readers
// below convert them themselves.
QString text_of(const YAML::Node &node)
{
    return QString::fromStdString(node.Scalar());
}

// A topic level of ours: no wildcard, no separator, not empty.
bool is_topic_level(const QString &text)
{
    return !text.isEmpty() && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#'))
           && !text.contains(QLatin1Char('/')) && !text.contains(QChar(0));
}

// Reads the mqtt section key by key into one MqttSettings. A mistake is added to the caller's list
// and reading goes on, so that one run reports as many as it can; read() hands out the settings
// only when there was none. The count and the sparkplug flag are never reset, so a reader serves
// for one file.
class SettingsReader
{
public:
    SettingsReader(QString file, QStringList *errors) : file(std::move(file)), errors(errors) {}

    std::optional<MqttSettings> read(const QByteArray &yaml);

private:
    std::map<QString, std::pair<YAML::Node, YAML::Node>> keys_of(const YAML::Node &section);
    void read_key(const QString &key, const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    void read_url(const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    void read_prefix(const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    void read_home_assistant(const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    std::optional<QString> topic_levels(const YAML::Node &k, const YAML::Node &v, const QString &what);
    void read_format(const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    void read_sparkplug(const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    void read_sparkplug_keys(const YAML::Node &k, const YAML::Node &v, MqttSettings &out);
    void check_together(const MqttSettings &out, const YAML::Node &url_node, const YAML::Node &section);
    void check_sparkplug(const MqttSettings &out, const YAML::Node &format_node, const YAML::Node *sparkplug_node);

    void error(const YAML::Node &at, const QString &reason)
    {
        const int line = at.Mark().line >= 0 ? at.Mark().line + 1 : 1;
        *errors << QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(reason);
        ++count;
    }
    std::optional<QString> scalar(const YAML::Node &key, const YAML::Node &value)
    {
        // A key with nothing after it is null in YAML and fails here, while a quoted empty text
        // passes and is left to the caller to judge. The error is placed at the key, as the value
        // may be a mapping that starts further down.
        if (!value.IsScalar()) {
            error(key, QStringLiteral("mqtt: %1 takes a single value").arg(text_of(key)));
            return std::nullopt;
        }
        return text_of(value);
    }
    std::optional<int> integer(const YAML::Node &key, const YAML::Node &value, int lowest, int highest)
    {
        const std::optional<QString> text = scalar(key, value);
        if (!text)
            return std::nullopt;
        bool ok = false;
        // Read as 64 bits, so that 3000000000 is compared with the limits as it stands and never
        // cut down to an int. Base 10 refuses "0x10" and takes "010" as ten. The limits are ints,
        // which makes the conversion at the end lossless.
        const qint64 number = text->toLongLong(&ok, 10);
        if (!ok || number < lowest || number > highest) {
            error(value, QStringLiteral("mqtt: %1 is a whole number from %2 to %3, not \"%4\"")
                             .arg(text_of(key))
                             .arg(lowest)
                             .arg(highest)
                             .arg(*text));
            return std::nullopt;
        }
        return int(number);
    }
    // Gives back the path, not the content: it only makes sure that a regular file is there and
    // can be read, so that a wrong path is reported with its line in the settings file.
    std::optional<QString> readable_file(const YAML::Node &key, const YAML::Node &value)
    {
        const std::optional<QString> path = scalar(key, value);
        if (!path)
            return std::nullopt;
        if (!QFileInfo(*path).isFile() || !QFileInfo(*path).isReadable()) {
            error(value, QStringLiteral("mqtt: %1: cannot read %2").arg(text_of(key), *path));
            return std::nullopt;
        }
        return path;
    }
    std::optional<QString> secret_file(const YAML::Node &key, const YAML::Node &value);

    // Not counted, unlike an error: the settings are still handed out.
    void warning(const YAML::Node &at, const QString &reason)
    {
        const int line = at.Mark().line >= 0 ? at.Mark().line + 1 : 1;
        qWarning("%s", qPrintable(QStringLiteral("%1:%2: warning: %3").arg(file).arg(line).arg(reason)));
    }

    QString file;
    QStringList *errors;
    // Errors of this reader alone; the caller's list may already hold others, so its length would
    // not tell.
    int count = 0;
    bool sparkplug_faulty = false;  // its mistakes said: no id is "missing" besides
};

// The file of a password or a private key: a path, or a name without '/', a credential of the
// service (systemd's LoadCredential=), read from $CREDENTIALS_DIRECTORY/NAME. A credential only
// the service can read; a path that every user can read is taken, with a warning.
std::optional<QString> SettingsReader::secret_file(const YAML::Node &key, const YAML::Node &value)
{
    const std::optional<QString> given = scalar(key, value);
    if (!given)
        return std::nullopt;
    // The slash alone decides: "./broker.pw" is a file in the working directory, while "broker.pw"
    // is looked up among the credentials. With CREDENTIALS_DIRECTORY set to /run/cred it becomes
    // /run/cred/broker.pw.
    if (given->contains(QLatin1Char('/'))) {
        const std::optional<QString> path = readable_file(key, value);
        // Tests the read bit for others only; a file that its group can read brings no warning.
        if (path && (QFile::permissions(*path) & QFileDevice::ReadOther))
            warning(value, QStringLiteral("mqtt: %1: every user of this machine can read %2: chmod o-r it, or give "
                                          "it to the service as a credential")
                               .arg(text_of(key), *path));
        return path;
    }
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (credentials.isEmpty()) {
        error(value, QStringLiteral("mqtt: %1: \"%2\" names a credential of the service, and the gateway runs "
                                    "without any ($CREDENTIALS_DIRECTORY is not set); a file is a path with a '/'")
                         .arg(text_of(key), *given));
        return std::nullopt;
    }
    const QString path = credentials + QLatin1Char('/') + *given;
    // Opened here, not just looked up, so that the message can carry the system's own reason.
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        error(value, QStringLiteral("mqtt: %1: the service has no credential %2 (%3)")
                         .arg(text_of(key), *given, source.errorString()));
        return std::nullopt;
    }
    // The content is read only to see that there is some. What goes back is the path, as for a
    // file: read_key() opens it again for the password, and keeps it as a path for the key.
    if (source.readAll().trimmed().isEmpty()) {
        error(value, QStringLiteral("mqtt: %1: the credential %2 is empty: is its file where the unit's "
                                    "LoadCredential= reads it?")
                         .arg(text_of(key), *given));
        return std::nullopt;
    }
    return path;
}

std::optional<MqttSettings> SettingsReader::read(const QByteArray &yaml)
{
    MqttSettings out;
    // Set before anything is read, so that it stands unless a good client_id replaces it.
    out.client_id = default_client_id(file);
    // YAML that does not load and an mqtt that is no mapping are the tag map reader's to say.
    YAML::Node root;
    try {
        root = YAML::Load(yaml.toStdString());
    } catch (const YAML::Exception &) {
        return std::nullopt;
    }
    // An empty document is no mapping either, and so gives the defaults as well.
    if (!root.IsMap() || !root[tools::mqtt_section])
        return out;  // the defaults: a broker on this machine
    const YAML::Node section = root[tools::mqtt_section];
    // "mqtt:" with nothing after it is null and ends here with no settings, whereas "mqtt: {}" is
    // an empty mapping and gives the defaults.
    if (!section.IsMap())
        return std::nullopt;
    YAML::Node url_node, format_node, sparkplug_node;
    bool format_given = false, sparkplug_given = false;  // a Node left empty still tests true
    // The map is sorted by name, so buffer is read before url wherever they stand in the file.
    // read_key() must therefore not depend on a key read earlier; what concerns several keys waits
    // for the two checks after the loop. Errors come in this order too, after those for unknown
    // and repeated keys.
    for (const auto &[key, nodes] : keys_of(section)) {
        if (key == QLatin1String("url"))
            url_node = nodes.second;
        if (key == QLatin1String("format")) {
            format_node = nodes.second;
            format_given = true;
        }
        if (key == QLatin1String("sparkplug")) {
            sparkplug_node = nodes.first;
            sparkplug_given = true;
        }
        read_key(key, nodes.first, nodes.second, out);
    }
    check_together(out, url_node ? url_node : section, section);
    // A null pointer tells check_sparkplug() that there was no sparkplug key. The format's
    // mistakes are placed at its value, or at the section when the key is absent.
    check_sparkplug(out, format_given ? format_node : section, sparkplug_given ? &sparkplug_node : nullptr);
    // With even one error the values gathered so far are withheld, so a caller never gets settings
    // in which a refused value was quietly replaced by its default.
    if (count > 0)
        return std::nullopt;
    return out;
}

// The section's keys, each known and given once; the rest said as errors.
std::map<QString, std::pair<YAML::Node, YAML::Node>> SettingsReader::keys_of(const YAML::Node &section)
{
    // Keep this list in step with read_key(): a name found only here would be accepted and then
    // ignored, and a branch found only there would never be reached.
    static const QStringList known = {QStringLiteral("url"),
                                      QStringLiteral("client_id"),
                                      QStringLiteral("prefix"),
                                      QStringLiteral("qos"),
                                      QStringLiteral("username"),
                                      QStringLiteral("password_file"),
                                      QStringLiteral("ca_file"),
                                      QStringLiteral("cert_file"),
                                      QStringLiteral("key_file"),
                                      QStringLiteral("buffer"),
                                      QStringLiteral("persistence_dir"),
                                      QStringLiteral("republish_s"),
                                      QStringLiteral("stats_s"),
                                      QStringLiteral("reconnect_max_s"),
                                      QStringLiteral("buffer_mb"),
                                      QStringLiteral("insecure_skip_verify"),
                                      QStringLiteral("home_assistant"),
                                      QStringLiteral("format"),
                                      QStringLiteral("sparkplug")};
    std::map<QString, std::pair<YAML::Node, YAML::Node>> given;
    for (auto it = section.begin(); it != section.end(); ++it) {
        const QString key = text_of(it->first);
        // Asked before the list of known keys, so that this mistake gets its own advice and not
        // "unknown key".
        if (key == QLatin1String("password")) {
            error(it->first,
                  QStringLiteral(
                      "mqtt: the password is never written in the file: give password_file, a file that holds it"));
            continue;
        }
        if (!known.contains(key)) {
            error(it->first,
                  QStringLiteral("unknown key \"%1\" in mqtt (known: %2)").arg(key, known.join(QStringLiteral(", "))));
            continue;
        }
        // The first of the two stays and is still read, so that a mistake in its value is reported
        // in the same run.
        if (given.count(key)) {
            error(it->first, QStringLiteral("\"%1\" is given twice in mqtt").arg(key));
            continue;
        }
        given.emplace(key, std::make_pair(it->first, it->second));
    }
    return given;
}

// Each branch writes to out only a value that passed its check; a refused one leaves the default
// in place and has been counted as an error. The key is one of those keys_of() let through, so
// there is no last branch for others.
void SettingsReader::read_key(const QString &key, const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    if (key == QLatin1String("url")) {
        read_url(k, v, out);
    } else if (key == QLatin1String("client_id")) {
        if (const std::optional<QString> id = scalar(k, v)) {
            // The length is counted in UTF-16 units: 200 pass, 201 do not.
            if (!is_topic_level(*id) || id->size() > 200)
                error(v, QStringLiteral("mqtt: client_id \"%1\" names a topic level: no '/', '+' or '#', not empty")
                             .arg(*id));
            else
                out.client_id = *id;
        }
    } else if (key == QLatin1String("prefix")) {
        read_prefix(k, v, out);
    } else if (key == QLatin1String("qos")) {
        // The three levels of MQTT; the value is used for what publish() queues, while the hello
        // and the will of the JSON session carry their own.
        if (const std::optional<int> qos = integer(k, v, 0, 2))
            out.qos = *qos;
    } else if (key == QLatin1String("username")) {
        if (const std::optional<QString> name = scalar(k, v))
            out.username = *name;
    } else if (key == QLatin1String("password_file")) {
        if (const std::optional<QString> path = secret_file(k, v)) {
            // Only the first line counts, without blanks at either end, so the newline an editor
            // leaves does not become part of the password. secret_file() has already found the
            // file readable.
            QFile source(*path);
            if (source.open(QIODevice::ReadOnly))
                out.password = QString::fromUtf8(source.readLine()).trimmed();
        }
    } else if (key == QLatin1String("ca_file")) {
        if (const std::optional<QString> path = readable_file(k, v))
            out.ca_file = *path;
    } else if (key == QLatin1String("cert_file")) {
        if (const std::optional<QString> path = readable_file(k, v))
            out.cert_file = *path;
    } else if (key == QLatin1String("key_file")) {
        if (const std::optional<QString> path = secret_file(k, v))
            out.key_file = *path;
    } else if (key == QLatin1String("buffer")) {
        if (const std::optional<int> buffer = integer(k, v, 1, 100000000))
            out.buffer = *buffer;
    } else if (key == QLatin1String("buffer_mb")) {
        // The upper limit is 64 GiB; the client turns the value into bytes in 64 bits.
        if (const std::optional<int> mib = integer(k, v, 1, 65536))
            out.buffer_mb = *mib;
    } else if (key == QLatin1String("insecure_skip_verify")) {
        if (const std::optional<QString> text = scalar(k, v)) {
            // Only these two spellings, in lower case, are taken: "yes", "on" and "True" are
            // errors.
            if (*text == QLatin1String("true") || *text == QLatin1String("false"))
                out.insecure_skip_verify = *text == QLatin1String("true");
            else
                error(v, QStringLiteral("mqtt: insecure_skip_verify is true or false, not \"%1\"").arg(*text));
        }
    } else if (key == QLatin1String("persistence_dir")) {
        if (const std::optional<QString> dir = scalar(k, v)) {
            // The folder must exist already; it is not made here.
            if (!QFileInfo(*dir).isDir() || !QFileInfo(*dir).isWritable())
                error(v, QStringLiteral("mqtt: persistence_dir: %1 is no folder the gateway can write to").arg(*dir));
            else
                out.persistence_dir = *dir;
        }
    } else if (key == QLatin1String("republish_s")) {
        // Zero is allowed here, unlike for stats_s and reconnect_max_s below, which start at 1.
        if (const std::optional<int> seconds = integer(k, v, 0, 86400))
            out.republish_s = *seconds;
    } else if (key == QLatin1String("stats_s")) {
        if (const std::optional<int> seconds = integer(k, v, 1, 86400))
            out.stats_s = *seconds;
    } else if (key == QLatin1String("reconnect_max_s")) {
        // The client multiplies this by 1000 and doubles its delay up to it; 3600 s gives 3600000
        // ms, and twice that still fits an int.
        if (const std::optional<int> seconds = integer(k, v, 1, 3600))
            out.reconnect_max_s = *seconds;
    } else if (key == QLatin1String("home_assistant")) {
        read_home_assistant(k, v, out);
    } else if (key == QLatin1String("format")) {
        read_format(k, v, out);
    } else if (key == QLatin1String("sparkplug")) {
        read_sparkplug(k, v, out);
    }
}

void SettingsReader::read_format(const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    const std::optional<QString> text = scalar(k, v);
    if (!text)
        return;
    // Compared letter for letter, so "JSON" is refused and the format stays at its default.
    if (*text == QLatin1String("json"))
        out.format = OutputFormat::Json;
    else if (*text == QLatin1String("sparkplug"))
        out.format = OutputFormat::Sparkplug;
    else if (*text == QLatin1String("both"))
        out.format = OutputFormat::Both;
    else
        error(v, QStringLiteral("mqtt: format is json, sparkplug or both, not \"%1\"").arg(*text));
}

// sparkplug: {group_id, edge_node_id, primary_host_id}, each once, each a topic level.
void SettingsReader::read_sparkplug(const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    // Comparing the count before and after tells whether this section added a mistake. If group_id
    // was refused, it is still empty, and check_sparkplug() would otherwise report it as missing
    // on top of the real error.
    const int before = count;
    read_sparkplug_keys(k, v, out);
    sparkplug_faulty = count > before;
}

void SettingsReader::read_sparkplug_keys(const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    if (!v.IsMap()) {
        error(k, QStringLiteral("mqtt: sparkplug is a mapping of group_id, edge_node_id and primary_host_id"));
        return;
    }
    static const QStringList known = {QStringLiteral("group_id"), QStringLiteral("edge_node_id"),
                                      QStringLiteral("primary_host_id")};
    QStringList given;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const QString key = text_of(it->first);
        if (!known.contains(key)) {
            error(it->first, QStringLiteral("unknown key \"%1\" in mqtt: sparkplug (known: %2)")
                                 .arg(key, known.join(QStringLiteral(", "))));
            continue;
        }
        if (given.contains(key)) {
            error(it->first, QStringLiteral("\"%1\" is given twice in mqtt: sparkplug").arg(key));
            continue;
        }
        // Noted before the value is looked at, so that a key whose first value is refused still
        // counts as given, and its repetition is reported.
        given << key;
        const std::optional<QString> id = scalar(it->first, it->second);
        if (!id)
            continue;
        if (!is_topic_level(*id) || id->size() > 200) {
            error(it->second, QStringLiteral("mqtt: sparkplug: %1 \"%2\" names a topic level: no '/', '+' or '#', "
                                             "not empty")
                                  .arg(key, *id));
            continue;
        }
        // The last branch can only be primary_host_id, as other names were turned away above. A
        // name added to the list of known ones needs a branch of its own here.
        if (key == QLatin1String("group_id"))
            out.sparkplug.group_id = *id;
        else if (key == QLatin1String("edge_node_id"))
            out.sparkplug.edge_node_id = *id;
        else
            out.sparkplug.primary_host_id = *id;
    }
}

// One or more topic levels joined by '/': no wildcard, no empty level, no leading '$'.
std::optional<QString> SettingsReader::topic_levels(const YAML::Node &k, const YAML::Node &v, const QString &what)
{
    const std::optional<QString> topic = scalar(k, v);
    if (!topic)
        return std::nullopt;
    bool good = !topic->isEmpty();
    // The split keeps empty parts, and an empty part is no topic level: "a/b" passes, while "/a",
    // "a/" and "a//b" fail. The dollar sign is refused at the start of each level, not just the
    // first.
    for (const QString &level : topic->split(QLatin1Char('/')))
        good = good && is_topic_level(level) && !level.startsWith(QLatin1Char('$'));
    if (!good) {
        error(v, QStringLiteral("mqtt: %1 \"%2\" is one or more topic levels joined by '/', without "
                                "'+', '#', a leading '$' or an empty level")
                     .arg(what, *topic));
        return std::nullopt;
    }
    return topic;
}

void SettingsReader::read_home_assistant(const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    if (!v.IsMap()) {
        error(k, QStringLiteral("mqtt: home_assistant is a mapping: {discovery_prefix: homeassistant}, "
                                "{} for the defaults"));
        return;
    }
    static const QStringList home_assistant_known = {QStringLiteral("discovery_prefix"),
                                                     QStringLiteral("status_topic")};
    // Gathered here and put into out at the end. It is the presence of the optional that turns
    // Home Assistant on, so an empty mapping is enough to do so, with the defaults.
    HomeAssistantSettings settings;
    bool status_given = false;
    QStringList seen;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const QString key = text_of(it->first);
        // Unknown names are noted as seen too: given twice, one is reported as unknown the first
        // time and as repeated the second.
        if (seen.contains(key)) {
            error(it->first, QStringLiteral("\"%1\" is given twice in mqtt: home_assistant").arg(key));
            continue;
        }
        seen << key;
        if (key == QLatin1String("discovery_prefix")) {
            if (const std::optional<QString> prefix =
                    topic_levels(it->first, it->second, QStringLiteral("home_assistant: discovery_prefix")))
                settings.discovery_prefix = *prefix;
        } else if (key == QLatin1String("status_topic")) {
            status_given = true;
            if (const std::optional<QString> topic =
                    topic_levels(it->first, it->second, QStringLiteral("home_assistant: status_topic")))
                settings.status_topic = *topic;
        } else {
            error(it->first, QStringLiteral("unknown key \"%1\" in mqtt: home_assistant (known: %2)")
                                 .arg(key, home_assistant_known.join(QStringLiteral(", "))));
        }
    }
    // Worked out after the loop because discovery_prefix may stand after the other key in the
    // file: a prefix of "ha" gives "ha/status". A status_topic that was refused counts as given,
    // and its error stops the settings anyway.
    if (!status_given)
        settings.status_topic = settings.discovery_prefix + QStringLiteral("/status");
    out.home_assistant = settings;
}

void SettingsReader::read_url(const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    if (const std::optional<QString> url = scalar(k, v)) {
        static const QRegularExpression form(
            QStringLiteral("^(tcp|mqtt|ssl|mqtts)://([^:/]+|\\[[0-9a-fA-F:]+\\]):([0-9]{1,5})$"));
        const QRegularExpressionMatch match = form.match(*url);
        // The pattern lets through up to five digits, so 0 and 65536 match it and are turned away
        // here.
        if (!match.hasMatch() || match.captured(3).toInt() < 1 || match.captured(3).toInt() > 65535) {
            error(v, QStringLiteral("mqtt: url is tcp://HOST:PORT or mqtts://HOST:PORT, not \"%1\"").arg(*url));
        } else {
            const QString scheme = match.captured(1);
            const bool tls = scheme == QLatin1String("ssl") || scheme == QLatin1String("mqtts");
            out.url =
                QStringLiteral("%1://%2:%3")
                    .arg(tls ? QStringLiteral("ssl") : QStringLiteral("tcp"), match.captured(2), match.captured(3));
        }
    }
}

void SettingsReader::read_prefix(const YAML::Node &k, const YAML::Node &v, MqttSettings &out)
{
    if (const std::optional<QString> prefix = scalar(k, v)) {
        // The same rule for levels as in topic_levels(), with the message in its own words; a
        // change to the rule belongs in both places.
        const QStringList levels = prefix->split(QLatin1Char('/'));
        bool good = !prefix->isEmpty();
        for (const QString &level : levels)
            good = good && is_topic_level(level) && !level.startsWith(QLatin1Char('$'));
        if (!good)
            error(v, QStringLiteral("mqtt: prefix \"%1\" is one or more topic levels joined by '/', without "
                                    "'+', '#', a leading '$' or an empty level")
                         .arg(*prefix));
        else
            out.prefix = *prefix;
    }
}

// Settings that only make sense together.
void SettingsReader::check_together(const MqttSettings &out, const YAML::Node &url_node, const YAML::Node &section)
{
    // Runs once all keys are read, on the values that passed. A file refused earlier is empty
    // here, but its own error has already been counted.
    const bool files_given = !out.ca_file.isEmpty() || !out.cert_file.isEmpty() || !out.key_file.isEmpty();
    if (files_given && !out.tls())
        error(url_node, QStringLiteral("mqtt: ca_file, cert_file and key_file need a url of mqtts://"));
    if (out.insecure_skip_verify && !out.tls())
        error(url_node, QStringLiteral("mqtt: insecure_skip_verify needs a url of mqtts://"));
    // True when exactly one of the two is there: a client certificate cannot be used without its
    // private key, nor the key without the certificate.
    if (out.cert_file.isEmpty() != out.key_file.isEmpty())
        error(section, QStringLiteral("mqtt: cert_file and key_file go together"));
    // MQTT 3.1.1 does not allow a password without a user name. The test is on the password as
    // read, not on whether the key was given.
    if (!out.password.isEmpty() && out.username.isEmpty())
        error(section, QStringLiteral("mqtt: password_file needs a username"));
    // Home Assistant reads the JSON value topics, which format sparkplug leaves out.
    if (out.home_assistant && !out.json_on())
        error(section, QStringLiteral("mqtt: home_assistant reads the JSON topics: it needs format json or both"));
}

// A Sparkplug format names its edge node; a sparkplug: section is used only by one.
void SettingsReader::check_sparkplug(const MqttSettings &out, const YAML::Node &format_node,
                                     const YAML::Node *sparkplug_node)
{
    // With plain JSON a sparkplug section would have no effect, so it is reported and not silently
    // ignored; this catches a forgotten format key.
    if (!out.sparkplug_on()) {
        if (sparkplug_node)
            error(*sparkplug_node, QStringLiteral("mqtt: sparkplug is used with format: sparkplug or both (format is "
                                                  "json)"));
        return;
    }
    // There is no section to point at, so the error goes to the format that calls for one.
    if (!sparkplug_node) {
        error(format_node,
              QStringLiteral("mqtt: format %1 needs a sparkplug: section with group_id and edge_node_id")
                  .arg(out.format == OutputFormat::Both ? QStringLiteral("both") : QStringLiteral("sparkplug")));
        return;
    }
    // The section's own mistakes are already in the list, and an id left empty by one of them is
    // not missing.
    if (sparkplug_faulty)
        return;
    // Both ids are tested, so that both can be reported in one run. primary_host_id may be left
    // out.
    if (out.sparkplug.group_id.isEmpty())
        error(*sparkplug_node, QStringLiteral("mqtt: sparkplug needs a group_id"));
    if (out.sparkplug.edge_node_id.isEmpty())
        error(*sparkplug_node, QStringLiteral("mqtt: sparkplug needs an edge_node_id"));
}

}  // namespace

// Errors are appended to the list as "file:line: reason", and what it held before stays. The list
// must not be null. No result does not always mean a new entry: YAML that cannot be loaded, or an
// mqtt that is no mapping, adds none here.
std::optional<MqttSettings> parse_mqtt_settings(const QByteArray &yaml, const QString &file_name, QStringList *errors)
{
    return SettingsReader(file_name, errors).read(yaml);
}

QString default_client_id(const QString &map_file)
{
    // A broker closes the older connection when another client comes with the same id, so the id
    // is built from both the machine and the map file. On host "edge1" the map "line3.tags.yaml"
    // gives an id ending in "edge1-line3.tags", as only the last suffix is cut off.
    const QString host = QSysInfo::machineHostName();
    const QString map = QFileInfo(map_file).completeBaseName();
    QString id = QStringLiteral("krelt-gateway-") + (host.isEmpty() ? QStringLiteral("host") : host);
    // Without a map name the id ends with the host, and no hyphen is left hanging.
    if (!map.isEmpty())
        id += QLatin1Char('-') + map;
    // Host and file names may hold characters that is_topic_level() refuses in a client_id from
    // the settings. Each is replaced by an underscore, so the default keeps the same rule:
    // "plant#2" becomes "plant_2".
    for (QChar &c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c == QChar(0))
            c = QLatin1Char('_');
    }
    return id;
}

}  // namespace krelt::gateway
