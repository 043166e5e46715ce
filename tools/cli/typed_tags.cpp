// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/typed_tags.h"

#include "tools/cli/address_area.h"
#include "tools/cli/argument_text.h"
#include "tools/cli/command_rules.h"
#include "tools/cli/option_table.h"
#include "tools/common/printable_text.h"


namespace krelt::cli {

using namespace krelt::tags;

namespace {

// The tag of one value at `address`, as --type and its companions describe it.
std::optional<Tag> typed_tag(const TagOptions &typed, const QString &address, QString *error)
{
    TagDefinition definition;
    definition.address = address;
    definition.type = typed.type;
    definition.word_order = typed.word_order;
    definition.byte_order = typed.byte_order;
    definition.scale = typed.scale;
    definition.offset = typed.offset;
    definition.length = typed.length;
    // Read and write access is asked for at first, so the same definition serves both kinds of
    // command.
    definition.access = QStringLiteral("read-write");
    TagProblem problem;
    std::optional<Tag> tag = make_tag(definition, max_points_per_request, &problem);
    if (!tag) {
        // The one tag that cannot be written, a bit of a register, is still read.
        if (problem.key == QLatin1String("access")) {
            // Only a refusal over the access gets this second try; any other problem goes straight
            // to the error text.
            definition.access.clear();
            tag = make_tag(definition, max_points_per_request, &problem);
        }
        if (!tag) {
            *error = QStringLiteral("--type %1 on %2: %3")
                         .arg(shown_argument(typed.type), shown_argument(address),
                              krelt::tools::printable_text(problem.reason));
            return std::nullopt;
        }
    }
    // There is no map to give a name, so the tag goes by its own location.
    tag->name = tag->where.text();
    return tag;
}

// `values` tags one after another from the address typed: the next begins past the points of
// the one before.
bool typed_tags(const TagOptions &typed, const QString &address, int values, Station &station, QString *error)
{
    std::optional<Tag> first = typed_tag(typed, address, error);
    if (!first)
        return false;
    // The loop below moves on by whole points, so it could not name the next bit of the same
    // register.
    if (values > 1 && first->where.bit >= 0) {
        *error = QStringLiteral("%1 names one bit; read it alone").arg(shown_argument(address));
        return false;
    }
    station.tags.push_back(*first);
    // Refers to the local `first` and not to the copy in station.tags, whose elements may move as
    // the list grows.
    const Location &where = first->where;
    for (int k = 1; k < values; ++k) {
        // Tag k lies k values past the first. With 2 points a value and a step of 1, three values
        // from R103 start at 103, 105 and 107. The 64-bit sum keeps a large count from
        // overflowing.
        const qint64 addr = qint64(where.addr) + qint64(k) * where.points * where.step();
        const std::optional<Tag> next = typed_tag(typed, where.prefix() + QString::number(addr), error);
        // The tags added so far stay in the station on failure; the caller gives up the whole
        // station then.
        if (!next)
            return false;
        station.tags.push_back(*next);
    }
    return true;
}

// The values a read of COUNT points holds: COUNT must be whole values of the type; no count
// reads one value.
std::optional<int> values_in(const TagOptions &typed, const QString &address, const QStringList &args, QString *error)
{
    // Built only to learn how many points one value takes, and to refuse a wrong type or address
    // before the count is looked at.
    const std::optional<Tag> probe = typed_tag(typed, address, error);
    if (!probe)
        return std::nullopt;
    if (args.size() < 2)
        return 1;
    const std::optional<int> count = parse_count(args.at(1), error);
    if (!count)
        return std::nullopt;
    // With 2 points a value, a count of 4 gives 4 / 2 = 2 values, while 3 leaves a remainder and
    // is refused.
    if (*count % probe->where.points != 0) {
        *error = QStringLiteral("a %1 takes %2 points: the count %3 is not whole values of it")
                     .arg(typed.type)
                     .arg(probe->where.points)
                     .arg(*count);
        return std::nullopt;
    }
    return *count / probe->where.points;
}

}  // namespace

// job.action must be set before the call, as it decides how the arguments are read. The checks
// come first and leave the job untouched; after them the map is filled, and a value that
// add_write() refuses leaves the job partly built, so it is of use only when true is returned.
bool build_typed_job(const OptionsRead &read, const QList<QStringList> &command_words, TagJob &job, QString *error)
{
    const TagOptions &typed = read.tags;
    if (!typed.group.isEmpty()) {
        *error = QStringLiteral("--group belongs to --tags FILE plan");
        return false;
    }
    if (!typed.typed()) {
        *error = QStringLiteral("--word-order, --byte-order, --scale, --offset and --length belong to --type");
        return false;
    }
    if (!check_link_and_commands(read, command_words, error))
        return false;
    // Only the first command is looked at, and the list must not be empty here.
    const QStringList &words = command_words.first();
    const QStringList args = words.mid(1);
    const bool write = job.action == TagAction::Write;
    // The address counts as an argument: a read takes one or two, a write two or more.
    if (args.isEmpty() || (!write && args.size() > 2) || (write && args.size() < 2)) {
        *error = write ? QStringLiteral("write wants an address and one or more values: write R103 --type float32 21.5")
                       : QStringLiteral("%1 wants an address and an optional count of points: %1 R103 2 --type float32")
                             .arg(words.first());
        return false;
    }
    // A write has one tag per value typed, so "write R103 21.5 22" gives 3 - 1 = 2 values. For a
    // read the second argument counts points, not values, and values_in() converts it.
    const std::optional<int> values =
        write ? std::optional<int>(int(args.size()) - 1) : values_in(typed, args.first(), args, error);
    if (!values)
        return false;

    const Options &o = read.options;
    Link link;
    link.name = o.link_name();
    Station station;
    station.number = o.station;
    station.max_points = max_points_per_request;  // as many as the user names, as a plain read
    if (!typed_tags(typed, args.first(), *values, station, error))
        return false;
    // The station is copied into the link and the link into the map, so the local station can
    // still be counted below. The map has to be complete before the loop, whose references are
    // indexes into it.
    link.stations.push_back(station);
    job.map.file = QStringLiteral("the command line");
    job.map.groups.push_back(PollGroup{QLatin1String(implicit_group_name), implicit_group_period_ms, 0});
    job.map.links.push_back(link);
    for (int t = 0; t < int(station.tags.size()); ++t) {
        // The map holds one link with one station, so both indexes are 0 and only the tag varies.
        const TagRef ref{0, 0, t};
        if (!write) {
            job.tags.push_back(ref);
            continue;
        }
        // args holds the address at 0, so the value for tag t is at t + 1.
        if (!job.add_write(ref, args.at(t + 1), error))
            return false;
    }
    return true;
}

}  // namespace krelt::cli
