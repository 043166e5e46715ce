// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/tag_job.h"

#include "tags/tag_map_reader.h"
#include "tools/cli/argument_text.h"
#include "tools/cli/option_table.h"
#include "tools/cli/typed_tags.h"
#include "tools/common/printable_text.h"
#include "tools/common/tool_sections.h"

namespace krelt::cli {

using namespace krelt::tags;

namespace {

// The rules every tag command keeps, whether its tags come from a file or from --type.
QString broken_tag_rule(const OptionsRead &read, const QList<QStringList> &command_words, TagAction action)
{
    // The rules are tried in turn and the first one broken gives the message; an empty text means
    // that none is. The caller must pass at least one command holding at least one word, since the
    // first word is read here before any test.
    const Options &o = read.options;
    const bool watch = command_words.first().first() == QLatin1String("watch");
    const bool polled = read.interval_given || read.repeat_given || watch;
    if (command_words.size() > 1)
        return QStringLiteral("a tag command runs alone; leave out \"then\"");
    if (!read.tags.group.isEmpty() && action != TagAction::Plan)
        return QStringLiteral("--group belongs to plan");
    if (o.verify && action != TagAction::Write)
        return QStringLiteral("--verify belongs to write");
    if (polled && action != TagAction::Read)
        return QStringLiteral("--repeat, --interval and watch poll a read");
    if (o.format == Format::Csv && action == TagAction::Write)
        return QStringLiteral("--format csv wants a read (polled or not)");
    // The choice of sink rests on this rule: make_tag_sink() picks the redrawn view by mode and
    // terminal alone and does not look at the format again.
    if (watch && o.format != Format::Table)
        return QStringLiteral("watch draws a view; for json or csv poll the tags with --interval");
    if (!o.write_file.isEmpty() || read.stations_given)
        return QStringLiteral("--from and --stations do not take tags");
    if (o.capture_size_mb > 0 && o.capture_file.isEmpty())
        return QStringLiteral("--capture-size belongs to --capture");
    return QString();
}

// read and watch give the same action, and set_mode() tells them apart later. The words that need
// a tag map are matched only when there is one, so "check" with --type ends in the error at the
// bottom. `error` is written only when no action is returned.
std::optional<TagAction> action_of(const QString &word, bool from_file, QString *error)
{
    if (word == QLatin1String("read") || word == QLatin1String("watch"))
        return TagAction::Read;
    if (word == QLatin1String("write"))
        return TagAction::Write;
    if (from_file && word == QLatin1String("check"))
        return TagAction::Check;
    if (from_file && word == QLatin1String("plan"))
        return TagAction::Plan;
    if (from_file && word == QLatin1String("export-dissector"))
        return TagAction::ExportDissector;
    *error = from_file ? QStringLiteral("unknown command \"%1\" with --tags (check, plan, export-dissector, read, "
                                        "watch or write)")
                             .arg(shown_argument(word))
                       : QStringLiteral("--type takes read, watch or write, not \"%1\"").arg(shown_argument(word));
    return std::nullopt;
}

void set_mode(const OptionsRead &read, const QString &word, Options *options)
{
    // watch is tested first, so "watch" with --interval stays a watch and does not turn into a
    // poll. A write always ends as Commands, because broken_tag_rule() has already refused it with
    // --interval or --repeat.
    if (word == QLatin1String("watch"))
        options->mode = Mode::Watch;
    else if (read.interval_given || read.repeat_given)
        options->mode = Mode::Poll;
    else
        options->mode = Mode::Commands;
}

// read/watch [TAG|STATION|STATION/]...: the tags named, every tag of the stations named, or,
// with none named, every tag of the file.
bool choose_tags(TagJob &job, const QStringList &names, QString *error)
{
    // The refs pushed here are indexes into job.map, so the map must be in place before this runs
    // and keep its order afterwards.
    const TagMap &map = job.map;
    for (int l = 0; l < int(map.links.size()); ++l) {
        for (int s = 0; s < int(map.links[l].stations.size()); ++s) {
            for (int t = 0; t < int(map.links[l].stations[s].tags.size()); ++t) {
                if (names.isEmpty())
                    job.tags.push_back(TagRef{l, s, t});
            }
        }
    }
    // Each name is tried as a tag first and as a station only when no tag matches. Nothing is
    // dropped as a duplicate: "boiler boiler/temperature" lists that tag twice, and the readings
    // then have two places for it.
    for (const QString &name : names) {
        if (const std::optional<TagRef> ref = find_tag(map, name)) {
            job.tags.push_back(*ref);
            continue;
        }
        QString station_name = name;
        if (station_name.endsWith(QLatin1String("/*")))
            station_name.chop(2);
        else if (station_name.endsWith(QLatin1Char('/')))
            station_name.chop(1);
        bool found = false;
        // The search goes on after a match, so stations of the same name on several links all give
        // their tags. `found` is set by the station and not by its tags, so a station without tags
        // is no error.
        for (int l = 0; l < int(map.links.size()); ++l) {
            for (int s = 0; s < int(map.links[l].stations.size()); ++s) {
                if (map.links[l].stations[s].name != station_name)
                    continue;
                found = true;
                for (int t = 0; t < int(map.links[l].stations[s].tags.size()); ++t)
                    job.tags.push_back(TagRef{l, s, t});
            }
        }
        if (!found) {
            *error = QStringLiteral("no tag or station \"%1\" in %2 (tags are named STATION/TAG)")
                         .arg(shown_argument(name), map.file);
            return false;
        }
    }
    return true;
}

// write TAG=VALUE...
bool choose_writes(TagJob &job, const QStringList &args, QString *error)
{
    if (args.isEmpty()) {
        *error = QStringLiteral("write wants one or more TAG=VALUE: write boiler/setpoint=1234");
        return false;
    }
    for (const QString &arg : args) {
        // The first "=" splits the argument, so a value may hold more of them. In
        // "boiler/setpoint=1234" it is at 15: the name is the 15 characters before it and the
        // value starts at 16. No "=" gives -1 and an empty name gives 0; both are refused below,
        // before the lookup's result is looked at.
        const int equals = arg.indexOf(QLatin1Char('='));
        const std::optional<TagRef> ref = equals > 0 ? find_tag(job.map, arg.left(equals)) : std::nullopt;
        if (equals <= 0) {
            *error = QStringLiteral("write wants TAG=VALUE, not \"%1\"").arg(shown_argument(arg));
            return false;
        }
        if (!ref) {
            *error = QStringLiteral("no tag \"%1\" in %2 (tags are named STATION/TAG)")
                         .arg(shown_argument(arg.left(equals)), job.map.file);
            return false;
        }
        // The first bad value ends the whole command. The writes before it are only collected in
        // the job, which build_tag_job() then drops, so none of them is carried out.
        if (!job.add_write(*ref, arg.mid(equals + 1), error))
            return false;
    }
    return true;
}

bool build_file_job(const OptionsRead &read, const QStringList &words, TagJob &job, QString *error)
{
    if (read.links > 0) {
        *error = QStringLiteral("the tag map names the links; leave out --tcp, --serial and --offline");
        return false;
    }
    if (read.tags.describes_value()) {
        *error = QStringLiteral("--type describes a value without a tag map; the tag map gives each tag its type");
        return false;
    }
    const TagMapResult result = read_tag_map(read.tags.file, krelt::tools::tag_map_tool_sections());
    // A map with mistakes counts as built: the result is true and `error` stays empty, while map,
    // tags and writes are left empty. Whoever runs the job has to look at file_errors first.
    if (!result.map) {
        job.file_errors = result.errors;
        return true;
    }
    job.map = *result.map;
    const QStringList args = words.mid(1);
    switch (job.action) {
    case TagAction::Check:
    case TagAction::Plan:
    case TagAction::ExportDissector:
        if (!args.isEmpty()) {
            *error = QStringLiteral("%1 takes no arguments").arg(words.first());
            return false;
        }
        // The group's name becomes its index here. With no match the index stays -1, which also
        // means all groups, so the test after the loop needs the name given as well to tell an
        // unknown group from none asked for.
        for (int g = 0; g < int(job.map.groups.size()); ++g) {
            if (job.map.groups[g].name == read.tags.group)
                job.group = g;
        }
        if (!read.tags.group.isEmpty() && job.group < 0) {
            *error = QStringLiteral("no poll group \"%1\" in %2").arg(shown_argument(read.tags.group), job.map.file);
            return false;
        }
        return true;
    case TagAction::Read: return choose_tags(job, args, error);
    case TagAction::Write: return choose_writes(job, args, error);
    }
    return true;
}

}  // namespace

bool TagOptions::describes_value() const
{
    // The three numbers are tested for being given, not for their value: a scale or an offset of 0
    // still counts.
    return typed() || !word_order.isEmpty() || !byte_order.isEmpty() || scale || offset || length;
}

bool TagOptions::any() const
{
    return !file.isEmpty() || !group.isEmpty() || describes_value();
}

const Tag &TagJob::tag(const TagRef &ref) const
{
    // The reference points into the job's own map, so it holds only while the job lives and its
    // map is not replaced.
    return station(ref).tags.at(size_t(ref.tag));
}

const Station &TagJob::station(const TagRef &ref) const
{
    return map.links.at(size_t(ref.link)).stations.at(size_t(ref.station));
}

QString TagJob::name_of(const TagRef &ref) const
{
    return from_file ? full_name(station(ref), tag(ref)) : tag(ref).name;
}

bool TagJob::add_write(const TagRef &ref, const QString &text, QString *error)
{
    const Tag &tagged = tag(ref);
    // writable_tag() gets the name and `error` itself, so its message is passed on unchanged; the
    // two later steps write to `reason`, and the name is put before it below.
    const std::optional<WritableTag> writable = writable_tag(tagged, name_of(ref), error);
    if (!writable)
        return false;
    QString reason;
    const std::optional<QVariant> value = parse_value_text(tagged, text, &reason);
    std::optional<HostRequest> request;
    // A value that did not parse leaves the request empty too, so one test covers both failures,
    // and past it both `value` and `request` are sure to be set.
    if (value)
        request = write_request(*writable, *value, &reason);
    if (!request) {
        // The value as typed is quoted in the reason: what does not print is shown escaped.
        *error = QStringLiteral("%1: %2").arg(name_of(ref), krelt::tools::printable_text(reason));
        return false;
    }
    writes.push_back(TagWrite{ref, *value, *request});
    return true;
}

bool build_tag_job(const OptionsRead &read, const QList<QStringList> &command_words, Options *options, QString *error)
{
    const bool from_file = !read.tags.file.isEmpty();
    if (command_words.isEmpty()) {
        *error = from_file ? QStringLiteral("no command: check, plan, read, watch or write")
                           : QStringLiteral("no command: read, watch or write");
        return false;
    }
    const QString &word = command_words.first().first();
    const std::optional<TagAction> action = action_of(word, from_file, error);
    if (!action)
        return false;
    *error = broken_tag_rule(read, command_words, *action);
    // The call above also cleared `error` when no rule is broken, so an empty text is the sign to
    // go on.
    if (!error->isEmpty())
        return false;
    // The job is filled apart from the options and handed over last. A failure on the way leaves
    // both the mode and tag_job of the options as they were.
    auto job = std::make_shared<TagJob>();
    job->action = *action;
    job->from_file = from_file;
    const bool built = from_file ? build_file_job(read, command_words.first(), *job, error)
                                 : build_typed_job(read, command_words, *job, error);
    if (!built)
        return false;
    set_mode(read, word, options);
    options->tag_job = job;
    return true;
}

}  // namespace krelt::cli
