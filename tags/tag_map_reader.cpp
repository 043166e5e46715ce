// SPDX-License-Identifier: Apache-2.0
#include "tags/tag_map_reader.h"

#include "protocol/vocabulary.h"
#include "tags/tag_value.h"
#include "tags/yaml_documents.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>

namespace krelt::tags {

namespace {

// Turns the YAML text of a tag map into a TagMap, or into a list of mistakes with their lines.
// read_tag_map fetches the bytes and parse_tag_map hands them to a Reader, which descends from
// links to stations to tags. At each of these levels fields() flattens a mapping, merge keys
// included, and text, integer, number and name take single values from it. Poll groups come before
// links, since a tag refers to its group by index. A mistake is counted and reading goes on where
// it can; result() gives out the map only when the count is zero.
struct Entry
{
    // Kept as a node and not as text, because its mark gives the line on which a mistake about the
    // key is reported.
    YAML::Node key;
    YAML::Node value;
};

// A mapping's entries by key, in file order of first appearance.
struct Fields
{
    // Keyed by text_of the key node and sorted by that text. read_sim alone takes an entry by
    // position, and only once it has made sure that there is exactly one.
    std::map<QString, Entry> entries;
    bool has(const char *key) const { return entries.count(QLatin1String(key)) > 0; }
    const Entry *find(const char *key) const { return find(QLatin1String(key)); }
    // The pointer leads into this map, so it is good only as long as the Fields object lives; null
    // means the key was not given.
    const Entry *find(const QString &key) const
    {
        const auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
};

// Merge keys within merged mappings, at most this deep: an anchor may not merge itself.
constexpr int max_merge_depth = 16;

// Levels of a section kept as written (a tool's, such as the gateway's mqtt): far more than its
// settings take.
constexpr int max_kept_depth = 32;
// Values of a section kept as written, aliases counted each time they are used: aliases of lists
// of aliases would otherwise grow a few lines into billions of values.
constexpr int max_kept_values = 100000;

// At most this many mistakes are listed; the rest are counted.
constexpr int max_listed_mistakes = 20;

// A byte that is not part of valid UTF-8 becomes U+DC80 + the byte, a lone surrogate no text
// holds, so that a message can show the byte as it is (printable turns it into \xNN).
constexpr char16_t escaped_byte_base = 0xDC80;

// The length of the valid UTF-8 sequence at `at`, or 0.
int utf8_sequence(const std::string &bytes, size_t at)
{
    // The leading bits of the first byte give the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >>
    // 4 is 0xE, so three. A continuation byte such as 0x80 fits no pattern and gives 0, as it
    // cannot begin a sequence.
    const quint8 lead = quint8(bytes[at]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // The length is compared with what is left before any further byte is looked at, so a sequence
    // cut off by the end of the text is invalid and is not read past the end.
    if (length == 0 || at + size_t(length) > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((quint8(bytes[at + size_t(k)]) >> 6) != 0x2)
            return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid either.
    const QString decoded = QString::fromUtf8(bytes.data() + at, length);
    // The round trip finds what the bit patterns let through. C0 80 looks like a two-byte
    // sequence, but fromUtf8 decodes it to replacement characters, whose UTF-8 differs from the
    // input, so the result is 0.
    return decoded.toUtf8() == QByteArray(bytes.data() + at, length) ? length : 0;
}

// The node's scalar as text, with nothing lost: bytes that are not UTF-8 are kept as lone
// surrogates, so two keys that differ only in such bytes stay different. Valid text takes the
// short way, as it converts back to the same bytes.
QString text_of(const YAML::Node &node)
{
    const std::string &bytes = node.Scalar();
    const QString plain = QString::fromStdString(bytes);
    if (plain.toStdString() == bytes)
        return plain;
    QString text;
    text.reserve(int(bytes.size()));
    for (size_t at = 0; at < bytes.size();) {
        if (quint8(bytes[at]) < 0x80) {
            text += QLatin1Char(bytes[at++]);
            continue;
        }
        const int length = utf8_sequence(bytes, at);
        if (length == 0) {
            // One bad byte at a time, so that reading picks up again at the next valid sequence.
            // Byte 0xFF becomes U+DD7F, which printable turns back into \xff.
            text += QChar(char16_t(escaped_byte_base + quint8(bytes[at])));
            ++at;
        } else {
            text += QString::fromUtf8(bytes.data() + at, length);
            at += size_t(length);
        }
    }
    return text;
}

// `text` with what does not print written as \xNN (a control character, a byte that is not
// UTF-8) or \u{N}, so that a message cannot move the cursor or ring the terminal's bell.
QString printable(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() >= escaped_byte_base && c.unicode() <= escaped_byte_base + 0xFF) {
            out += QStringLiteral("\\x%1").arg(c.unicode() - escaped_byte_base, 2, 16, QLatin1Char('0'));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Both halves are copied at once and the index moves past the second; taken alone, the
            // low half could fall into the range of the escaped bytes above.
            out += c;
            out += text.at(++i);
        } else if (c.isPrint()) {
            out += c;
        } else if (c.unicode() < 0x100) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        }
    }
    return out;
}

// Link, station, tag and poll group names all pass this test. It bars '/', which full_name puts
// between station and tag, and a leading '.' or '-': "pump-1" is a name, "-pump" is not.
bool is_name(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return form.match(text).hasMatch();
}

// Reads one document and is then used up: the mistakes, the names seen, the count of kept values
// and the map all accumulate in its members and are not reset. parse_tag_map therefore makes a new
// one for each text.
class Reader
{
public:
    Reader(QString file, QStringList tool_sections)
        : file_name(std::move(file)),
          tool_sections(std::move(tool_sections))
    {}

    TagMapResult read(const QByteArray &yaml);

private:
    void error(const YAML::Node &at, const QString &reason)
    {
        error_at(at.Mark().line >= 0 ? at.Mark().line + 1 : 1, reason);
    }
    void error_at(int line, const QString &reason);
    // The mistakes found, and no map; or the map. `yaml`: the file is YAML, whatever its mistakes.
    TagMapResult result(bool yaml = true);
    bool parse(const QByteArray &yaml, YAML::Node &root);

    // The entries of `node`, a mapping that `what` names ("a tag"), with those its merge keys
    // bring; keys neither `known` nor `more` and repeated keys are reported. No value when `node`
    // is no mapping.
    std::optional<Fields> fields(const YAML::Node &node, const char *what, std::initializer_list<const char *> known,
                                 const QStringList &more = {});

    // A mapping, list or scalar kept as written, merge keys resolved.
    QVariant raw_value(const YAML::Node &node, int depth = 0);
    void entries_of(const YAML::Node &node, std::vector<Entry> &out, std::vector<bool> &merged, int depth);
    std::optional<QString> text(const Entry &entry);
    std::optional<qint64> integer(const Entry &entry, qint64 lowest, qint64 highest);
    std::optional<double> number(const Entry &entry);
    std::optional<QString> name(const Entry &entry);

    void read_groups(const YAML::Node &node);
    void keep_tool_sections(const Fields &top);
    void read_link(const YAML::Node &node);
    void read_link_name(const YAML::Node &node, const Fields &f, Link &link);
    void read_line(const YAML::Node &node, const Fields &f, Link &link);
    SerialSettings read_serial(const Entry &serial, const Fields &f);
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
    QStringList errors;  // the first max_listed_mistakes
    // Counts past the listing limit as well. Besides deciding the result, it serves as a
    // checkpoint: read_tag, read_sim and read_behaviour's caller compare it before and after a
    // step to learn whether that step reported something.
    int mistakes = 0;
    const QStringList tool_sections;  // the caller's, kept as written
    TagMap tag_map;
    // Link and station names are collected over the whole file, unlike tag names, which
    // read_station collects for each station, and station numbers, which read_link collects for
    // each link.
    QSet<QString> link_names;
    QSet<QString> station_names;
    // Runs on over all kept sections, so the limit holds for their sum and not for each section.
    int kept_values = 0;  // of raw_value, for max_kept_values
    bool too_deep_said = false;
};

// Text stays text here: "250" and "true" are kept as QString, and whoever reads the section
// converts them. A null, or a value cut off by one of the limits, becomes an invalid QVariant.
QVariant Reader::raw_value(const YAML::Node &node, int depth)
{
    // Counted first: an alias that names the mapping it lies in, several times over, is cut by
    // depth on every path, and each of those paths is a value looked at.
    if (++kept_values > max_kept_values) {
        // Only the first value over the limit is reported. The count keeps rising on the way out
        // of the recursion, and without this test each further value would add the same mistake.
        if (kept_values == max_kept_values + 1)
            error(node,
                  QStringLiteral("the section holds more than %1 values, its aliases counted each time they are used")
                      .arg(max_kept_values));
        return QVariant();
    }
    if (depth > max_kept_depth) {  // an alias may name the mapping it lies in
        if (!too_deep_said)
            error(node, QStringLiteral("mappings and lists nest too deep (more than %1 levels)").arg(max_kept_depth));
        too_deep_said = true;
        return QVariant();
    }
    if (node.IsMap()) {
        QVariantMap map;
        std::vector<Entry> entries;
        std::vector<bool> merged;
        // Merge keys are resolved afresh at each mapping, with the merge depth starting at 0; the
        // depth of nesting is counted separately by this method's own parameter.
        entries_of(node, entries, merged, 0);
        for (const Entry &entry : entries)
            map.insert(text_of(entry.key), raw_value(entry.value, depth + 1));
        return map;
    }
    if (node.IsSequence()) {
        QVariantList list;
        for (auto it = node.begin(); it != node.end(); ++it)
            list << raw_value(*it, depth + 1);
        return list;
    }
    if (node.IsScalar())
        return text_of(node);
    return QVariant();
}

void Reader::error_at(int line, const QString &reason)
{
    // The count goes up before the comparison, so the first 20 mistakes are listed and the 21st is
    // only counted; result() then adds one line that says how many were left out.
    if (++mistakes <= max_listed_mistakes)
        errors << QStringLiteral("%1:%2: %3").arg(file_name).arg(line).arg(printable(reason));
}

// The last step on each way out of read(). A map that was filled while mistakes were found is
// dropped whole, which is why the other methods may leave default or rejected values in it.
TagMapResult Reader::result(bool yaml)
{
    if (mistakes == 0)
        return TagMapResult{tag_map, {}, yaml};
    QStringList listed = errors;
    if (mistakes > max_listed_mistakes)
        listed << QStringLiteral("%1: and %2 more mistakes").arg(file_name).arg(mistakes - max_listed_mistakes);
    return TagMapResult{std::nullopt, listed, yaml};
}

// The entries of the mapping `node`: its own, then those its merge keys (<<) bring that it
// does not give itself, the earlier of several merged mappings first. `merged` marks the
// second kind.
void Reader::entries_of(const YAML::Node &node, std::vector<Entry> &out, std::vector<bool> &merged, int depth)
{
    // Merged mappings are put aside until all keys of this one are read, because << may stand
    // above a key that overrides it; the result must not depend on where in the mapping it is
    // written.
    std::vector<YAML::Node> sources;
    for (auto it = node.begin(); it != node.end(); ++it) {
        // Nodes of their own: what the iterator gives lives as long as the expression only.
        const YAML::Node key = it->first;
        const YAML::Node value = it->second;
        // A quoted "<<" is an ordinary key; yaml-cpp tags it "!".
        if (key.IsScalar() && key.Scalar() == "<<" && key.Tag() != "!") {
            if (value.IsMap()) {
                sources.push_back(value);
            } else if (value.IsSequence() && value.size() > 0
                       && std::all_of(value.begin(), value.end(),
                                      [](const YAML::Node &each) { return each.IsMap(); })) {
                for (const YAML::Node &each : value)
                    sources.push_back(each);
            } else {
                error(key, QStringLiteral("<< merges a mapping, or a list of mappings, such as <<: *defaults"));
            }
            continue;
        }
        // An own key is added even when it is there already, so that fields() gets to see both and
        // can report the second. `out` and `merged` grow together, one flag for each entry.
        out.push_back(Entry{key, value});
        merged.push_back(depth > 0);
    }
    // Own keys are in `out` by now; only the merging stops. This ends the recursion when an anchor
    // merges itself, since each round goes one level deeper until it reaches the limit.
    if (!sources.empty() && depth >= max_merge_depth) {
        error(node, QStringLiteral("merge keys nest too deep (more than %1 levels)").arg(max_merge_depth));
        return;
    }
    for (const YAML::Node &source : sources) {
        std::vector<Entry> more;
        std::vector<bool> more_merged;
        entries_of(source, more, more_merged, depth + 1);
        for (size_t k = 0; k < more.size(); ++k) {
            const QString key = text_of(more[k].key);
            // What is in `out` already wins, so a mapping's own key beats a merged one, and of <<:
            // [*a, *b] with `scale` in both, the one from a stays. `out` also holds what earlier
            // sources brought, so no merged key comes in twice.
            const bool given =
                std::any_of(out.begin(), out.end(), [&key](const Entry &each) { return text_of(each.key) == key; });
            if (!given) {
                out.push_back(more[k]);
                merged.push_back(true);
            }
        }
    }
}

// Unknown and repeated keys do not void the mapping: the known ones still come back, so the caller
// can go on and report further mistakes in one run. A caller that must stop at such a mistake
// compares `mistakes` before and after, as read_sim does.
std::optional<Fields> Reader::fields(const YAML::Node &node, const char *what,
                                     std::initializer_list<const char *> known, const QStringList &more)
{
    if (!node.IsMap()) {
        error(node, QStringLiteral("%1 is a mapping of keys and values").arg(QLatin1String(what)));
        return std::nullopt;
    }
    QStringList known_names;
    for (const char *key : known)
        known_names << QLatin1String(key);
    // The caller's section names count as known keys at the top level, so a section such as mqtt
    // is accepted only when the caller named it; otherwise it is an unknown key.
    known_names << more;
    std::vector<Entry> entries;
    std::vector<bool> merged;
    entries_of(node, entries, merged, 0);
    Fields out;
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry &entry = entries[k];
        const QString key = text_of(entry.key);
        if (!known_names.contains(key)) {
            error(entry.key, QStringLiteral("unknown key \"%1\" in %2 (known: %3)")
                                 .arg(key, QLatin1String(what), known_names.join(QStringLiteral(", "))));
            continue;
        }
        if (out.entries.count(key)) {
            if (!merged[k])
                error(entry.key, QStringLiteral("\"%1\" is given twice in %2").arg(key, QLatin1String(what)));
            continue;
        }
        // The first value given for a key is the one kept.
        out.entries.emplace(key, entry);
    }
    return out;
}

std::optional<QString> Reader::text(const Entry &entry)
{
    // A key with nothing after it, as in "unit:", holds a null and not a scalar, so it is refused
    // here along with lists and mappings.
    if (!entry.value.IsScalar()) {
        error(entry.key, QStringLiteral("%1 takes a single value").arg(text_of(entry.key)));
        return std::nullopt;
    }
    return text_of(entry.value);
}

// Both bounds are inclusive. Callers narrow the result to int or qint32 without a further check,
// so the bounds they pass must fit those types.
std::optional<qint64> Reader::integer(const Entry &entry, qint64 lowest, qint64 highest)
{
    const std::optional<QString> written = text(entry);
    if (!written)
        return std::nullopt;
    bool ok = false;
    // Base 10 is fixed, so 010 is ten and 0x10 is refused; 1.5 is refused as well, not rounded.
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

// The one document of `yaml` into `root`; false, with the mistake recorded, when it is not
// YAML, nests too deep, or holds a second document.
bool Reader::parse(const QByteArray &yaml, YAML::Node &root)
{
    const std::string text = yaml.toStdString();
    try {
        // Looked at before the load because YAML::Load builds the first document only: a second
        // one would be dropped without a word, and its tags with it. The lines found here count
        // from 0, and a negative stuck_line means that the scan got through.
        const YamlDocuments documents = find_yaml_documents(text);
        if (documents.stuck_line >= 0) {
            error_at(documents.stuck_line + 1, QStringLiteral("not YAML: a ',' outside [ ] and { }"));
            return false;
        }
        if (documents.count > 1) {
            error_at(documents.second_line + 1,
                     QStringLiteral("a second YAML document begins here: a tag map is one document"));
            return false;
        }
        root = YAML::Load(text);
    } catch (const YAML::DeepRecursion &e) {
        error_at(e.mark.line + 1,
                 QStringLiteral("mappings and lists nest too deep: the reader stops at %1 levels, and a tag map "
                                "needs fewer than 10")
                     .arg(e.depth()));
        return false;
    } catch (const YAML::Exception &e) {
        error_at(e.mark.line + 1, QStringLiteral("not YAML: %1").arg(QString::fromStdString(e.msg)));
        return false;
    }
    return true;
}

// Only a text that cannot be parsed ends with yaml = false. An empty or faulty tag map is still
// YAML, so the later exits leave it true, and the caller can tell the two apart.
TagMapResult Reader::read(const QByteArray &yaml)
{
    YAML::Node root;
    if (!parse(yaml, root))
        return result(false);
    tag_map.file = file_name;
    if (!root.IsDefined() || root.IsNull()) {
        error_at(1, QStringLiteral("the tag map is empty: it needs links"));
        return result();
    }
    const std::optional<Fields> top = fields(root, "the tag map", {"groups", "links"}, tool_sections);
    if (!top)
        return result();

    if (const Entry *groups = top->find("groups"))
        read_groups(groups->value);
    if (tag_map.groups.empty())
        tag_map.groups.push_back(PollGroup{QLatin1String(implicit_group_name), implicit_group_period_ms, 0});

    keep_tool_sections(*top);

    const Entry *links = top->find("links");
    // The list is needed and may not be empty, but a fault in one link does not keep the next from
    // being read, so one run reports mistakes from all of them.
    if (!links) {
        error(root, QStringLiteral("the tag map has no links"));
    } else if (!links->value.IsSequence() || links->value.size() == 0) {
        error(links->key, QStringLiteral("links is a list of links, each with its stations"));
    } else {
        for (const YAML::Node &link : links->value)
            read_link(link);
    }
    return result();
}

// The sections of the caller's tools, as written, for them to read.
void Reader::keep_tool_sections(const Fields &top)
{
    // A section that is left out is no mistake: it simply gets no entry in the map. The line of
    // its key is stored with it, so that its reader can point into the file.
    for (const QString &name : tool_sections) {
        const Entry *section = top.find(name);
        if (!section)
            continue;
        if (!section->value.IsMap()) {
            error(section->key, QStringLiteral("%1 is a mapping of keys and values").arg(name));
            continue;
        }
        tag_map.tool_sections[name] = ToolSection{raw_value(section->value).toMap(), section->key.Mark().line + 1};
    }
}

// The order of the list matters: Tag::group is an index into it, and the first group is the one
// that tags without a group get. The mapping is walked directly and not through fields(), since
// its keys are free names; a merge key fails the name test here.
void Reader::read_groups(const YAML::Node &node)
{
    if (!node.IsMap() || node.size() == 0) {
        error(node, QStringLiteral("groups is a mapping of group names to periods in ms, such as fast: 250"));
        return;
    }
    QSet<QString> seen;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const Entry entry{it->first, it->second};
        // The key node is passed as the value too, so that name() tests the group's name itself
        // and reports a bad one on its own line.
        const std::optional<QString> group = name(Entry{it->first, it->first});
        if (!group)
            continue;
        if (seen.contains(*group)) {
            error(it->first, QStringLiteral("group \"%1\" is given twice").arg(*group));
            continue;
        }
        seen.insert(*group);
        // From 1 ms to one day: 24 * 60 * 60 * 1000 = 86400000. Zero is refused, and a group with
        // a bad period is left out of the list.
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
    // The last colon splits host and port, because an IPv6 host in brackets holds colons of its
    // own. "plc:502" splits at index 3 into "plc" and 502; a colon at index 0 leaves no host and
    // is refused below.
    const int colon = written->lastIndexOf(QLatin1Char(':'));
    QString host = colon > 0 ? written->left(colon) : QString();
    // The brackets only shield the colons of the host in the written form; the host is stored
    // without them.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // Without a usable colon toInt is not called and `ok` stays false, so a bare host name is
    // refused by the same test as a bad port.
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

// The settings are looked up in `f`, the link's own mapping, because they stand beside `serial`
// and not beneath it. A setting that is missing or wrong leaves the default of SerialSettings in
// place, and a wrong one is reported.
SerialSettings Reader::read_serial(const Entry &serial, const Fields &f)
{
    SerialSettings line;
    if (const std::optional<QString> device = text(serial))
        line.device = *device;
    if (const Entry *e = f.find("baud")) {
        if (const std::optional<qint64> baud = integer(*e, 1, 4000000))
            line.baud = qint32(*baud);
    }
    if (const Entry *e = f.find("data_bits")) {
        const std::optional<QSerialPort::DataBits> bits = parse_data_bits(text_of(e->value));
        if (bits)
            line.data_bits = *bits;
        else
            error(e->value, QStringLiteral("data_bits is %1").arg(QLatin1String(data_bits_choices)));
    }
    if (const Entry *e = f.find("parity")) {
        const std::optional<QSerialPort::Parity> parity = parse_parity(text_of(e->value));
        if (parity)
            line.parity = *parity;
        else
            error(e->value, QStringLiteral("parity is %1").arg(QLatin1String(parity_choices)));
    }
    if (const Entry *e = f.find("stop_bits")) {
        const std::optional<QSerialPort::StopBits> stop = parse_stop_bits(text_of(e->value));
        if (stop)
            line.stop_bits = *stop;
        else
            error(e->value, QStringLiteral("stop_bits is %1").arg(QLatin1String(stop_bits_choices)));
    }
    return line;
}

// tcp: HOST:PORT, or serial: DEVICE with its settings; one of them.
void Reader::read_line(const YAML::Node &node, const Fields &f, Link &link)
{
    const Entry *tcp = f.find("tcp");
    const Entry *serial = f.find("serial");
    // With both given neither is filled in, as there is no telling which one is meant; the
    // reported mistake keeps such a link from reaching a caller.
    if (tcp && serial) {
        error(serial->key, QStringLiteral("a link is tcp or serial, not both"));
    } else if (tcp) {
        link.tcp = read_tcp(*tcp);
        // These keys are known to every link, so fields() lets them pass; beside tcp they would
        // have no effect, and each one is therefore reported here.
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
    // value_or puts back the default after a bad number. That only lets the reading go on: the
    // mistake is recorded, so no caller sees a default in place of what was written.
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
        // Made anew for each link, so the same station number may appear on two links but not
        // twice on one.
        QSet<int> numbers;
        for (const YAML::Node &station : stations->value)
            read_station(station, link, numbers);
    }
    tag_map.links.push_back(link);
}

// Tags are read last, after the name and max_points, whatever their order in the file: messages
// about tags use the station's name, and make_tag measures each tag against max_points.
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
            // Checked over all links, because a full name is STATION-NAME/TAG-NAME without the
            // link: two stations of one name would make find_tag stop at the first.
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
        // "tags:" with nothing after it is allowed, and so is a station without the key; both give
        // a station with no tags.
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
    // A value that is no scalar is reported by text() and leaves an empty text, the same as a key
    // left out; read_tag stops on the mistake before that could be taken for a default.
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
    // Only a coarse bound for a single number. Whether the points of the whole tag fit into one
    // frame of its station is decided by make_tag.
    if (const Entry *e = f.find("count")) {
        if (const std::optional<qint64> count = integer(*e, 1, max_frame_count))
            definition.count = int(*count);
    }
    if (const Entry *e = f.find("length")) {
        if (const std::optional<qint64> length = integer(*e, 1, 2 * max_frame_count))
            definition.length = int(*length);
    }
    return definition;
}

// Looks the name up in file order and stores the index. It needs the complete list of groups, and
// the message names them all, the implicit one included.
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
    // Needs the type and count that make_tag has settled, so it can only run on a finished tag.
    // Zero is allowed and is also what a tag without the key has.
    if (!is_numeric(tag.type)) {
        error(entry.key, QStringLiteral("deadband applies to numbers, not to a %1").arg(type_name(tag.type)));
    } else if (tag.count > 1) {
        error(entry.key, QStringLiteral("deadband applies to one number, not to an array"));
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
                                            "byte_order", "length", "count", "access", "group", "deadband", "sim"});
    if (!f)
        return;
    // Taken after fields(), so an unknown key in this tag does not stop its other values from
    // being checked. Mistakes from here on do stop it: first before make_tag, and then before the
    // tag is added to its station.
    const int errors_before = mistakes;
    const TagDefinition definition = read_tag_definition(node, *f, station, names);
    if (mistakes != errors_before)
        return;

    TagProblem problem;
    std::optional<Tag> tag = make_tag(definition, station.max_points, &problem);
    if (!tag) {
        // make_tag names the field at fault by its key in the file. When that key is given, its
        // line is reported; when it was left out, as a missing type would be, the line of the tag
        // itself is.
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
    if (mistakes == errors_before)
        station.tags.push_back(*tag);
}

// Tests a value by asking value_data to encode it for the tag and throwing the data away, so a
// simulated value obeys the same limits as a written one. An array is tested through its first
// value, since value_data is given one value here.
bool Reader::in_range(const Tag &tag, double value, const YAML::Node &at, const char *what)
{
    // An integer tag without scale or offset is tested with the nearest whole number: 99.6 is
    // tested as 100. With a scale the fraction may matter, so the value goes in as it is.
    const bool whole = !tag.scaled() && !facts(tag.type).is_float;
    QString reason;
    if (!value_data(element_of(tag, 0), QVariant(whole ? std::round(value) : value), &reason)) {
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
    // An array's start value is each value's.
    const Tag element = element_of(tag, 0);
    // Two steps, since text can read well and still not fit the tag: parse_value_text turns it
    // into a value, then value_data tries to encode that value. Either one fills in the reason for
    // the message.
    std::optional<QVariant> value = parse_value_text(element, text_of(entry.value), &reason);
    if (value && !value_data(element, *value, &reason))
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
    // Reads `g` by reference, so it may be called only after `g` has been assigned and found to
    // hold a value. The number is stored before it is tested, and the outcome of in_range is left
    // to the mistakes count.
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
            // There is no order between the two ends: from may lie above to. Each must fit the tag
            // on its own.
            required("from", sim.from);
            required("to", sim.to);
        }
    } else if (kind == QLatin1String("counter")) {
        g = fields(behaviour.value, "counter", {"step", "period_ms"});
        sim.kind = SimBehaviour::Kind::Counter;
        if (g) {
            if (const Entry *e = g->find("step"))
                sim.step = number(*e).value_or(sim.step);
            // Tested whether the step was written or is the default, as a counter with step 0
            // would never move. Negative steps pass.
            if (sim.step == 0)
                error(behaviour.key, QStringLiteral("a counter's step is not 0"));
        }
    } else {
        g = fields(behaviour.value, "random", {"min", "max", "period_ms"});
        sim.kind = SimBehaviour::Kind::Random;
        if (g) {
            required("min", sim.min);
            required("max", sim.max);
            // Equal bounds are accepted and leave a single possible value.
            if (sim.min > sim.max)
                error(behaviour.key, QStringLiteral("random's min is above its max"));
        }
    }
    // All three kinds share this key, so it is read once after the branches; left out, it keeps
    // the default of SimBehaviour.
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
    const int errors_before = mistakes;
    const std::optional<Fields> f = fields(entry.value, "sim", {"ramp", "counter", "random"});
    // An unknown or repeated key ends it here, before the count of entries is judged, so that a
    // misspelt behaviour gets one message and not two.
    if (!f || mistakes != errors_before)
        return std::nullopt;
    // Refuses both an empty mapping and two behaviours at once, and makes sure that the first
    // entry taken below exists.
    if (f->entries.size() != 1) {
        error(entry.key, QStringLiteral("sim is a start value or one of ramp, counter and random"));
        return std::nullopt;
    }
    // Both names refer into `f`, which lives until the end of the method.
    const auto &[kind, behaviour] = *f->entries.begin();
    if (!is_numeric(tag.type)) {
        error(behaviour.key,
              QStringLiteral("a %1 needs a number type; a %2 takes a start value only").arg(kind, type_name(tag.type)));
        return std::nullopt;
    }
    if (!read_behaviour(kind, behaviour, tag, sim) || mistakes != errors_before)
        return std::nullopt;
    return sim;
}

}  // namespace

// The text is put into the result whether or not the reading succeeded, so a caller has it beside
// the mistakes too.
TagMapResult parse_tag_map(const QByteArray &yaml, const QString &file_name, const QStringList &tool_sections)
{
    TagMapResult result = Reader(file_name, tool_sections).read(yaml);
    result.text = yaml;
    return result;
}

TagMapResult read_tag_map(const QString &path, const QStringList &tool_sections)
{
    const auto refused = [&path](const QString &reason) {
        return TagMapResult{std::nullopt, {QStringLiteral("%1: %2").arg(path, reason)}};
    };
    const QString too_large = QStringLiteral("larger than a tag map may be (%1 MiB)").arg(max_tag_map_bytes >> 20);
    // What the path is decides how it is read: a file by its size, a pipe up to the limit;
    // anything else (a terminal, /dev/zero) has no end to read to.
    struct stat what;
    // Asked before opening, because a device without an end could otherwise be read. When stat
    // fails nothing is refused here: opening the file then fails as well in the usual case, such
    // as a missing file, and its error text gives the reason.
    if (::stat(QFile::encodeName(path).constData(), &what) == 0) {
        if (S_ISDIR(what.st_mode))
            return refused(QStringLiteral("cannot read: it is a directory"));
        if (!S_ISREG(what.st_mode) && !S_ISFIFO(what.st_mode))
            return refused(QStringLiteral("cannot read: not a file or a pipe, with no end to read to"));
        // Spares the reading of a file that is plainly too large. It does not replace the limit in
        // the loop, as a pipe has no size to ask for and a file may grow in the meantime.
        if (S_ISREG(what.st_mode) && what.st_size > max_tag_map_bytes)
            return refused(QStringLiteral("%1 bytes, %2").arg(qint64(what.st_size)).arg(too_large));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("cannot read: %1").arg(file.errorString()));
    QByteArray yaml;
    while (yaml.size() <= max_tag_map_bytes) {
        // Asks for up to one byte more than the limit. That extra byte tells a file of exactly the
        // limit, which is accepted, from a longer one, without reading the rest.
        const QByteArray part = file.read(max_tag_map_bytes + 1 - yaml.size());
        if (part.isEmpty())
            break;
        yaml += part;
    }
    // An empty part ends the loop both at the end of the data and on a failed read, so the error
    // state is asked afterwards; without it, a file read halfway would be parsed as if it were
    // whole.
    if (file.error() != QFileDevice::NoError)
        return refused(QStringLiteral("cannot read: %1").arg(file.errorString()));
    if (yaml.size() > max_tag_map_bytes)
        return refused(QStringLiteral("more than %1 bytes, %2").arg(max_tag_map_bytes).arg(too_large));
    return parse_tag_map(yaml, path, tool_sections);
}

}  // namespace krelt::tags
