// SPDX-License-Identifier: Apache-2.0
// What krelt does with tags: a tag map's file checked or its plan shown, or tags read, polled,
// watched or written by name; or the same on one typed value that the command line describes
// (--type), without a file.
#pragma once

#include "tags/tag_map.h"
#include "tags/tag_value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace krelt::cli {

struct Options;
struct OptionsRead;

// The options that describe tags: --tags FILE and --group NAME, or a value typed by --type with
// its orders, scale, offset and length.
struct TagOptions
{
    QString file;
    QString group;  // plan --group NAME
    QString type;
    QString word_order;
    QString byte_order;
    std::optional<double> scale;
    std::optional<double> offset;
    std::optional<int> length;

    bool typed() const { return !type.isEmpty(); }
    bool describes_value() const;  // --type or one of its companions
    bool any() const;              // any of them given
};

enum class TagAction { Check, Plan, ExportDissector, Read, Write };

// A write of one tag, checked against its type and range before anything is sent.
struct TagWrite
{
    krelt::tags::TagRef ref;
    QVariant value;
    krelt::tags::HostRequest request;
};

struct TagJob
{
    TagAction action = TagAction::Read;
    krelt::tags::TagMap map;  // the file's; one link and station made from the command line with --type
    bool from_file = true;
    int group = -1;                         // plan --group: its index; -1 for all groups
    std::vector<krelt::tags::TagRef> tags;  // read: the tags chosen, in the order named
    std::vector<TagWrite> writes;
    QStringList file_errors;  // "FILE:LINE: reason": the tag map is not used, nothing is sent

    // The value `text` for the tag, parsed, checked against its type and range and made into
    // its write; false with "NAME: reason".
    bool add_write(const krelt::tags::TagRef &ref, const QString &text, QString *error);

    // "boiler/temperature"; a tag of --type goes by its address alone ("R00103").
    QString name_of(const krelt::tags::TagRef &ref) const;
    const krelt::tags::Tag &tag(const krelt::tags::TagRef &ref) const;
    const krelt::tags::Station &station(const krelt::tags::TagRef &ref) const;
};

// Builds options->tag_job (and the mode, a poll or a watch) from the words of the one command.
// False with a one-line reason for a bad command line; a tag map with mistakes gives a job
// that holds them in file_errors.
bool build_tag_job(const OptionsRead &read, const QList<QStringList> &command_words, Options *options, QString *error);

}  // namespace krelt::cli
