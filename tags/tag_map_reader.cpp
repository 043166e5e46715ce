// SPDX-License-Identifier: Apache-2.0
#include "tags/tag_map_reader.h"

#include "protocol/vocabulary.h"
#include "tags/tag_value.h"
#include "tools/common/line_settings.h"

#include <yaml-cpp/yaml.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <initializer_list>
#include <map>

namespace krelt::tags {

namespace {

struct Entry
{
    YAML::Node key;
    YAML::Node value;
};

// A mapping's entries by key, in file order of first appearance.
struct Fields
{
    std::map<QString, Entry> entries;
    bool has(const char *key) const { return entries.count(QLatin1String(key)) > 0; }
    const Entry *find(const char *key) const
    {
        const auto it = entries.find(QLatin1String(key));
        return it == entries.end() ? nullptr : &it->second;
    }
};

QString text_of(const YAML::Node &node)
{
    return QString::fromStdString(node.Scalar());
}

bool is_name(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return form.match(text).hasMatch();
}

QVariant raw_value(const YAML::Node &node)
{
    if (node.IsMap()) {
        QVariantMap map;
        for (auto it = node.begin(); it != node.end(); ++it)
            map.insert(text_of(it->first), raw_value(it->second));
        return map;
    }
    if (node.IsSequence()) {
        QVariantList list;
        for (auto it = node.begin(); it != node.end(); ++it)
            list << raw_value(*it);
        return list;
    }
    if (node.IsScalar())
        return text_of(node);
    return QVariant();
}

class Reader
{
public:
    explicit Reader(QString file) : file_name(std::move(file)) {}

    TagMapResult read(const QByteArray &yaml);

private:
    void error(const YAML::Node &at, const QString &reason)
    {
        const int line = at.Mark().line >= 0 ? at.Mark().line + 1 : 1;
        errors << QStringLiteral("%1:%2: %3").arg(file_name).arg(line).arg(reason);
    }

    // The entries of `node`, a mapping that `what` names ("a tag"); unknown and repeated keys
    // are reported. No value when `node` is no mapping.
    std::optional<Fields> fields(const YAML::Node &node, const char *what, std::initializer_list<const char *> known);

    std::optional<QString> text(const Entry &entry);
    std::optional<qint64> integer(const Entry &entry, qint64 lowest, qint64 highest);
    std::optional<double> number(const Entry &entry);
    std::optional<QString> name(const Entry &entry);

    void read_groups(const YAML::Node &node);
    void read_link(const YAML::Node &node);
    void read_link_name(const YAML::Node &node, const Fields &f, Link &link);
    void read_line(const YAML::Node &node, const Fields &f, Link &link);
    SerialLine read_serial(const Entry &serial, const Fields &f);
    std::optional<TcpEndpoint> read_tcp(const Entry &entry);
    void read_station(const YAML::Node &node, Link &link, QSet<int> &numbers);
    void read_tag(const YAML::Node &node, Station &station, QSet<QString> &names);
    TagDefinition read_tag_definition(const YAML::Node &node, const Fields &f, const Station &station,
                                      QSet<QString> &names);
    void read_tag_group(const Entry &entry, Tag &tag);
    void read_deadband(const Entry &entry, Tag &tag);
    std::optional<SimBehaviour> read_sim(const Entry &entry, const Tag &tag);
    std::optional<SimBehaviour> read_sim_start(const Entry &entry, const Tag &tag);
    bool read_behaviour(const QString &kind, const Entry &behaviour, const Tag &tag, SimBehaviour &sim);
    bool in_range(const Tag &tag, double value, const YAML::Node &at, const char *what);

    QString file_name;
    QStringList errors;
    TagMap tag_map;
    QSet<QString> link_names;
    QSet<QString> station_names;
};

std::optional<Fields> Reader::fields(const YAML::Node &node, const char *what,
                                     std::initializer_list<const char *> known)
{
    if (!node.IsMap()) {
        error(node, QStringLiteral("%1 is a mapping of keys and values").arg(QLatin1String(what)));
        return std::nullopt;
    }
    QStringList known_names;
    for (const char *key : known)
        known_names << QLatin1String(key);
    Fields out;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const QString key = text_of(it->first);
        if (!known_names.contains(key)) {
            error(it->first, QStringLiteral("unknown key \"%1\" in %2 (known: %3)")
                                 .arg(key, QLatin1String(what), known_names.join(QStringLiteral(", "))));
            continue;
        }
        if (out.entries.count(key)) {
            error(it->first, QStringLiteral("\"%1\" is given twice in %2").arg(key, QLatin1String(what)));
            continue;
        }
        out.entries.emplace(key, Entry{it->first, it->second});
    }
    return out;
}

std::optional<QString> Reader::text(const Entry &entry)
{
    if (!entry.value.IsScalar()) {
        error(entry.key, QStringLiteral("%1 takes a single value").arg(text_of(entry.key)));
        return std::nullopt;
    }
    return text_of(entry.value);
}

std::optional<qint64> Reader::integer(const Entry &entry, qint64 lowest, qint64 highest)
{
    const std::optional<QString> written = text(entry);
    if (!written)
        return std::nullopt;
    bool ok = false;
    const qint64 value = written->toLongLong(&ok, 10);
    if (!ok || value < lowest || value > highest) {
        error(entry.value, QStringLiteral("%1 is a whole number from %2 to %3, not \"%4\"")
                               .arg(text_of(entry.key))
                               .arg(lowest)
                               .arg(highest)
                               .arg(*written));
        return std::nullopt;
    }
    return value;
}

std::optional<double> Reader::number(const Entry &entry)
{
    const std::optional<QString> written = text(entry);
    if (!written)
        return std::nullopt;
    bool ok = false;
    const double value = written->toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        error(entry.value, QStringLiteral("%1 is a finite number, not \"%2\"").arg(text_of(entry.key), *written));
        return std::nullopt;
    }
    return value;
}

std::optional<QString> Reader::name(const Entry &entry)
{
    const std::optional<QString> written = text(entry);
    if (!written)
        return std::nullopt;
    if (!is_name(*written)) {
        error(entry.value,
              QStringLiteral("\"%1\" is not a name: letters, digits, _, . and - only (no / or spaces)").arg(*written));
        return std::nullopt;
    }
    return written;
}

TagMapResult Reader::read(const QByteArray &yaml)
{
    YAML::Node root;
    try {
        root = YAML::Load(yaml.toStdString());
    } catch (const YAML::Exception &e) {
        errors << QStringLiteral("%1:%2: not YAML: %3")
                      .arg(file_name)
                      .arg(e.mark.line + 1)
                      .arg(QString::fromStdString(e.msg));
        return TagMapResult{std::nullopt, errors};
    }
    tag_map.file = file_name;
    if (!root.IsDefined() || root.IsNull()) {
        errors << QStringLiteral("%1:1: the tag map is empty: it needs links").arg(file_name);
        return TagMapResult{std::nullopt, errors};
    }
    const std::optional<Fields> top = fields(root, "the tag map", {"groups", "links", "mqtt"});
    if (!top)
        return TagMapResult{std::nullopt, errors};

    if (const Entry *groups = top->find("groups"))
        read_groups(groups->value);
    if (tag_map.groups.empty())
        tag_map.groups.push_back(PollGroup{QLatin1String(implicit_group_name), implicit_group_period_ms, 0});

    if (const Entry *mqtt = top->find("mqtt")) {
        if (!mqtt->value.IsMap())
            error(mqtt->key, QStringLiteral("mqtt is a mapping of keys and values"));
        else
            tag_map.mqtt = raw_value(mqtt->value).toMap();
        tag_map.mqtt_line = mqtt->key.Mark().line + 1;
    }

    const Entry *links = top->find("links");
    if (!links) {
        error(root, QStringLiteral("the tag map has no links"));
    } else if (!links->value.IsSequence() || links->value.size() == 0) {
        error(links->key, QStringLiteral("links is a list of links, each with its stations"));
    } else {
        for (const YAML::Node &link : links->value)
            read_link(link);
    }
    if (!errors.isEmpty())
        return TagMapResult{std::nullopt, errors};
    return TagMapResult{tag_map, {}};
}

void Reader::read_groups(const YAML::Node &node)
{
    if (!node.IsMap() || node.size() == 0) {
        error(node, QStringLiteral("groups is a mapping of group names to periods in ms, such as fast: 250"));
        return;
    }
    QSet<QString> seen;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const Entry entry{it->first, it->second};
        const std::optional<QString> group = name(Entry{it->first, it->first});
        if (!group)
            continue;
        if (seen.contains(*group)) {
            error(it->first, QStringLiteral("group \"%1\" is given twice").arg(*group));
            continue;
        }
        seen.insert(*group);
        const std::optional<qint64> period = integer(entry, 1, 86400000);
        if (period)
            tag_map.groups.push_back(PollGroup{*group, int(*period), it->first.Mark().line + 1});
    }
}

std::optional<TcpEndpoint> Reader::read_tcp(const Entry &entry)
{
    const std::optional<QString> written = text(entry);
    if (!written)
        return std::nullopt;
    const int colon = written->lastIndexOf(QLatin1Char(':'));
    QString host = colon > 0 ? written->left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = colon > 0 ? written->mid(colon + 1).toInt(&ok) : 0;
    if (host.isEmpty() || !ok || port < 1 || port > 65535) {
        error(entry.value, QStringLiteral("tcp is HOST:PORT with a port from 1 to 65535, not \"%1\"").arg(*written));
        return std::nullopt;
    }
    return TcpEndpoint{host, quint16(port)};
}

void Reader::read_link_name(const YAML::Node &node, const Fields &f, Link &link)
{
    const Entry *e = f.find("name");
    if (!e) {
        error(node, QStringLiteral("a link needs a name"));
        return;
    }
    if (const std::optional<QString> n = name(*e)) {
        if (link_names.contains(*n))
            error(e->value, QStringLiteral("a link named \"%1\" is given before").arg(*n));
        link_names.insert(*n);
        link.name = *n;
    }
}

SerialLine Reader::read_serial(const Entry &serial, const Fields &f)
{
    SerialLine line;
    if (const std::optional<QString> device = text(serial))
        line.device = *device;
    if (const Entry *e = f.find("baud")) {
        if (const std::optional<qint64> baud = integer(*e, 1, 4000000))
            line.baud = qint32(*baud);
    }
    if (const Entry *e = f.find("data_bits")) {
        const std::optional<QSerialPort::DataBits> bits = tools::parse_data_bits(text_of(e->value));
        if (bits)
            line.data_bits = *bits;
        else
            error(e->value, QStringLiteral("data_bits is %1").arg(QLatin1String(tools::data_bits_choices)));
    }
    if (const Entry *e = f.find("parity")) {
        const std::optional<QSerialPort::Parity> parity = tools::parse_parity(text_of(e->value));
        if (parity)
            line.parity = *parity;
        else
            error(e->value, QStringLiteral("parity is %1").arg(QLatin1String(tools::parity_choices)));
    }
    if (const Entry *e = f.find("stop_bits")) {
        const std::optional<QSerialPort::StopBits> stop = tools::parse_stop_bits(text_of(e->value));
        if (stop)
            line.stop_bits = *stop;
        else
            error(e->value, QStringLiteral("stop_bits is %1").arg(QLatin1String(tools::stop_bits_choices)));
    }
    return line;
}

// tcp: HOST:PORT, or serial: DEVICE with its settings; one of them.
void Reader::read_line(const YAML::Node &node, const Fields &f, Link &link)
{
    const Entry *tcp = f.find("tcp");
    const Entry *serial = f.find("serial");
    if (tcp && serial) {
        error(serial->key, QStringLiteral("a link is tcp or serial, not both"));
    } else if (tcp) {
        link.tcp = read_tcp(*tcp);
        for (const char *key : {"baud", "data_bits", "parity", "stop_bits"}) {
            if (const Entry *e = f.find(key))
                error(e->key, QStringLiteral("%1 applies to a serial link").arg(QLatin1String(key)));
        }
    } else if (serial) {
        link.serial = read_serial(*serial, f);
    } else {
        error(node, QStringLiteral("a link needs tcp: HOST:PORT or serial: DEVICE"));
    }
}

void Reader::read_link(const YAML::Node &node)
{
    const std::optional<Fields> f = fields(node, "a link",
                                           {"name", "tcp", "serial", "baud", "data_bits", "parity", "stop_bits",
                                            "timeout_ms", "retries", "delay_ms", "stations"});
    if (!f)
        return;
    Link link;
    link.line = node.Mark().line + 1;
    read_link_name(node, *f, link);
    read_line(node, *f, link);
    if (const Entry *e = f->find("timeout_ms"))
        link.timeout_ms = int(integer(*e, 1, 600000).value_or(link.timeout_ms));
    if (const Entry *e = f->find("retries"))
        link.retries = int(integer(*e, 0, 100).value_or(link.retries));
    if (const Entry *e = f->find("delay_ms"))
        link.delay_ms = int(integer(*e, 0, 60000).value_or(link.delay_ms));

    const Entry *stations = f->find("stations");
    if (!stations) {
        error(node, QStringLiteral("a link needs stations"));
    } else if (!stations->value.IsSequence() || stations->value.size() == 0) {
        error(stations->key, QStringLiteral("stations is a list of stations"));
    } else {
        QSet<int> numbers;
        for (const YAML::Node &station : stations->value)
            read_station(station, link, numbers);
    }
    tag_map.links.push_back(link);
}

void Reader::read_station(const YAML::Node &node, Link &link, QSet<int> &numbers)
{
    const std::optional<Fields> f = fields(node, "a station", {"station", "name", "max_points", "tags"});
    if (!f)
        return;
    Station station;
    station.line = node.Mark().line + 1;
    if (const Entry *e = f->find("station")) {
        if (const std::optional<qint64> number = integer(*e, lowest_station, highest_station)) {
            station.number = int(*number);
            if (numbers.contains(station.number))
                error(e->value, QStringLiteral("station %1 is given twice on this link").arg(station.number));
            numbers.insert(station.number);
        }
    } else {
        error(node, QStringLiteral("a station needs its number (station: 0 to %1)").arg(highest_station));
    }
    if (const Entry *e = f->find("name")) {
        if (const std::optional<QString> n = name(*e)) {
            if (station_names.contains(*n))
                error(e->value, QStringLiteral("a station named \"%1\" is given before").arg(*n));
            station_names.insert(*n);
            station.name = *n;
        }
    } else {
        error(node, QStringLiteral("a station needs a name"));
    }
    if (const Entry *e = f->find("max_points"))
        station.max_points = int(integer(*e, 1, max_frame_count).value_or(station.max_points));
    if (const Entry *e = f->find("tags")) {
        if (e->value.IsNull()) {
            // a station listed for later
        } else if (!e->value.IsSequence()) {
            error(e->key, QStringLiteral("tags is a list of tags"));
        } else {
            QSet<QString> names;
            for (const YAML::Node &tag : e->value)
                read_tag(tag, station, names);
        }
    }
    link.stations.push_back(station);
}

// What the tag's keys say, before make_tag checks it.
TagDefinition Reader::read_tag_definition(const YAML::Node &node, const Fields &f, const Station &station,
                                          QSet<QString> &names)
{
    TagDefinition definition;
    if (const Entry *e = f.find("name")) {
        if (const std::optional<QString> n = name(*e)) {
            if (names.contains(*n))
                error(e->value,
                      QStringLiteral("a tag named \"%1\" is given before in station %2").arg(*n, station.name));
            names.insert(*n);
            definition.name = *n;
        }
    } else {
        error(node, QStringLiteral("a tag needs a name"));
    }
    if (!f.has("address"))
        error(node, QStringLiteral("a tag needs an address"));
    const auto take_text = [&](const char *key, QString &into) {
        if (const Entry *e = f.find(key))
            into = text(*e).value_or(QString());
    };
    take_text("address", definition.address);
    take_text("type", definition.type);
    take_text("word_order", definition.word_order);
    take_text("byte_order", definition.byte_order);
    take_text("access", definition.access);
    take_text("unit", definition.unit);
    if (const Entry *e = f.find("scale"))
        definition.scale = number(*e);
    if (const Entry *e = f.find("offset"))
        definition.offset = number(*e);
    if (const Entry *e = f.find("length")) {
        if (const std::optional<qint64> length = integer(*e, 1, 2 * max_frame_count))
            definition.length = int(*length);
    }
    return definition;
}

void Reader::read_tag_group(const Entry &entry, Tag &tag)
{
    const QString group = text(entry).value_or(QString());
    for (size_t i = 0; i < tag_map.groups.size(); ++i) {
        if (tag_map.groups[i].name == group) {
            tag.group = int(i);
            return;
        }
    }
    QStringList known;
    for (const PollGroup &g : tag_map.groups)
        known << g.name;
    error(entry.value,
          QStringLiteral("no poll group \"%1\" (groups: %2)").arg(group, known.join(QStringLiteral(", "))));
}

void Reader::read_deadband(const Entry &entry, Tag &tag)
{
    if (!is_numeric(tag.type)) {
        error(entry.key, QStringLiteral("deadband applies to numbers, not to a %1").arg(type_name(tag.type)));
    } else if (const std::optional<double> deadband = number(entry)) {
        if (*deadband < 0)
            error(entry.value, QStringLiteral("deadband is 0 or more"));
        tag.deadband = *deadband;
    }
}

void Reader::read_tag(const YAML::Node &node, Station &station, QSet<QString> &names)
{
    const std::optional<Fields> f = fields(node, "a tag",
                                           {"name", "address", "type", "unit", "scale", "offset", "word_order",
                                            "byte_order", "length", "access", "group", "deadband", "sim"});
    if (!f)
        return;
    const int errors_before = errors.size();
    const TagDefinition definition = read_tag_definition(node, *f, station, names);
    if (errors.size() != errors_before)
        return;

    TagProblem problem;
    std::optional<Tag> tag = make_tag(definition, station.max_points, &problem);
    if (!tag) {
        const Entry *at = f->find(problem.key.toLatin1().constData());
        error(at ? at->key : node, problem.reason);
        return;
    }
    tag->line = node.Mark().line + 1;
    tag->group = 0;
    if (const Entry *e = f->find("group"))
        read_tag_group(*e, *tag);
    if (const Entry *e = f->find("deadband"))
        read_deadband(*e, *tag);
    if (const Entry *e = f->find("sim"))
        tag->sim = read_sim(*e, *tag);
    if (errors.size() == errors_before)
        station.tags.push_back(*tag);
}

bool Reader::in_range(const Tag &tag, double value, const YAML::Node &at, const char *what)
{
    const bool whole = !tag.scaled() && !facts(tag.type).is_float;
    QString reason;
    if (!value_data(tag, QVariant(whole ? std::round(value) : value), &reason)) {
        error(at, QStringLiteral("sim %1: %2").arg(QLatin1String(what), reason));
        return false;
    }
    return true;
}

// sim: VALUE, a start value that the tag could be written with.
std::optional<SimBehaviour> Reader::read_sim_start(const Entry &entry, const Tag &tag)
{
    SimBehaviour sim;
    sim.line = entry.key.Mark().line + 1;
    QString reason;
    std::optional<QVariant> value = parse_value_text(tag, text_of(entry.value), &reason);
    if (value && !value_data(tag, *value, &reason))
        value.reset();
    if (!value) {
        error(entry.value, QStringLiteral("sim start value: %1").arg(reason));
        return std::nullopt;
    }
    sim.value = *value;
    return sim;
}

// The keys of one behaviour, `kind` (ramp, counter or random), into `sim`.
bool Reader::read_behaviour(const QString &kind, const Entry &behaviour, const Tag &tag, SimBehaviour &sim)
{
    std::optional<Fields> g;
    const auto required = [&](const char *key, double &into) {
        if (const Entry *e = g->find(key)) {
            if (const std::optional<double> n = number(*e)) {
                into = *n;
                in_range(tag, *n, e->value, key);
            }
        } else {
            error(behaviour.key, QStringLiteral("%1 needs %2").arg(kind, QLatin1String(key)));
        }
    };
    if (kind == QLatin1String("ramp")) {
        g = fields(behaviour.value, "ramp", {"from", "to", "period_ms"});
        sim.kind = SimBehaviour::Kind::Ramp;
        if (g) {
            required("from", sim.from);
            required("to", sim.to);
        }
    } else if (kind == QLatin1String("counter")) {
        g = fields(behaviour.value, "counter", {"step", "period_ms"});
        sim.kind = SimBehaviour::Kind::Counter;
        if (g) {
            if (const Entry *e = g->find("step"))
                sim.step = number(*e).value_or(sim.step);
            if (sim.step == 0)
                error(behaviour.key, QStringLiteral("a counter's step is not 0"));
        }
    } else {
        g = fields(behaviour.value, "random", {"min", "max", "period_ms"});
        sim.kind = SimBehaviour::Kind::Random;
        if (g) {
            required("min", sim.min);
            required("max", sim.max);
            if (sim.min > sim.max)
                error(behaviour.key, QStringLiteral("random's min is above its max"));
        }
    }
    if (g) {
        if (const Entry *e = g->find("period_ms"))
            sim.period_ms = int(integer(*e, 1, 86400000).value_or(sim.period_ms));
    }
    return bool(g);
}

std::optional<SimBehaviour> Reader::read_sim(const Entry &entry, const Tag &tag)
{
    if (entry.value.IsScalar())
        return read_sim_start(entry, tag);
    SimBehaviour sim;
    sim.line = entry.key.Mark().line + 1;
    const int errors_before = errors.size();
    const std::optional<Fields> f = fields(entry.value, "sim", {"ramp", "counter", "random"});
    if (!f || errors.size() != errors_before)
        return std::nullopt;
    if (f->entries.size() != 1) {
        error(entry.key, QStringLiteral("sim is a start value or one of ramp, counter and random"));
        return std::nullopt;
    }
    const auto &[kind, behaviour] = *f->entries.begin();
    if (!is_numeric(tag.type)) {
        error(behaviour.key,
              QStringLiteral("a %1 needs a number type; a %2 takes a start value only").arg(kind, type_name(tag.type)));
        return std::nullopt;
    }
    if (!read_behaviour(kind, behaviour, tag, sim) || errors.size() != errors_before)
        return std::nullopt;
    return sim;
}

}  // namespace

TagMapResult parse_tag_map(const QByteArray &yaml, const QString &file_name)
{
    return Reader(file_name).read(yaml);
}

TagMapResult read_tag_map(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TagMapResult{std::nullopt, {QStringLiteral("%1: cannot read: %2").arg(path, file.errorString())}};
    return parse_tag_map(file.readAll(), path);
}

}  // namespace krelt::tags
