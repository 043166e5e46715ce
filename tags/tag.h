// SPDX-License-Identifier: Apache-2.0
// One tag: a named, typed plant value, where its raw points lie and how they become its value.
// make_tag checks a tag as a user writes it against the register table; the tag map reader and
// a tool's command line (a tag without a file) both build their tags with it.
#pragma once

#include "protocol/register_model.h"
#include "tags/sim_behaviour.h"
#include "tags/value_type.h"

#include <QString>

#include <optional>

namespace krelt::tags {

// Where a tag's raw value lies: `points` consecutive points of one prefix from `addr` on.
struct Location
{
    const RegisterType *type = nullptr;  // the prefix's row of the register table
    int addr = 0;                        // the first point's address
    int points = 1;                      // consecutive points, type->address_step() apart
    int bit = -1;                        // ADDRESS.N: bit N of the one point; -1: whole points

    QString prefix() const;
    int step() const { return type->address_step(); }
    int last_addr() const { return addr + (points - 1) * step(); }
    int raw_bytes() const { return points * type->host_bytes(); }  // bytes of a read's answer
    QString text() const;                                          // "R00120.3", "DRC0200"
};

// The points a read of a tag takes: of one prefix, from `first` to `last` (the last point's
// address), `points` of them.
struct PointSpan
{
    const RegisterType *type = nullptr;
    int first = 0;
    int last = 0;
    int points = 1;
};

struct Tag
{
    QString name;  // unique in its station; the full name is STATION-NAME/TAG-NAME
    Location where;
    ValueType type = ValueType::Uint16;
    WordOrder word_order = WordOrder::LowFirst;   // values on two or four registers
    ByteOrder byte_order = ByteOrder::HighFirst;  // strings, and numbers on 16-bit registers
    int length = 0;                               // characters of a string
    int count = 1;                                // values of an array; where.points holds them all
    double scale = 1.0;                           // value = raw * scale + offset
    double offset = 0.0;
    QString unit;
    bool writable = false;  // access: read-write
    int group = 0;          // index of its poll group in the tag map
    double deadband = 0.0;  // for the gateway: changes smaller than this are not published
    std::optional<SimBehaviour> sim;
    int line = 0;  // of the tag in its file; 0 for a tag from a command line

    int value_points() const { return where.points / count; }  // of one value
    bool scaled() const { return scale != 1.0 || offset != 0.0; }
    // What a read of the tag takes; the planner asks this, not the address.
    PointSpan register_span() const { return PointSpan{where.type, where.addr, where.last_addr(), where.points}; }
};

// A tag as a user writes it, before it is checked. Empty texts and unset numbers take the
// defaults: word order low-first, byte order high-first, access read, scale 1, offset 0.
struct TagDefinition
{
    QString name;
    QString address;  // "R100", "r100", "R120.3", "DRC200"
    QString type;     // a type_name()
    QString word_order;
    QString byte_order;
    QString access;  // "read" or "read-write"
    QString unit;
    std::optional<double> scale;
    std::optional<double> offset;
    std::optional<int> length;
    std::optional<int> count;  // values of an array, one after another; 1 when left out
};

// What is wrong with a definition: the key of the field at fault ("address", "type", "length", ...)
// and the reason in words.
struct TagProblem
{
    QString key;
    QString reason;
};

// Value `k` of an array tag, as a tag of its own named "NAME[k]"; the tag itself for a tag of
// one value.
Tag element_of(const Tag &tag, int k);

// A tag that may be written, as writable_tag() found it: a write request is made of nothing else
// (write_request in tag_value.h), so that every write passes the one check.
class WritableTag
{
public:
    const Tag &tag() const { return *checked; }

private:
    explicit WritableTag(const Tag &tag) : checked(&tag) {}
    friend std::optional<WritableTag> writable_tag(const Tag &tag, const QString &shown_name, QString *refusal);
    const Tag *checked;  // the caller's tag, which outlives this
};

// The tag as one that may be written, or no value and why it is refused in *refusal; `shown_name`
// names the tag in the reason ("boiler/setpoint"). A tag is written when its access is
// read-write, and never where a write would change bits outside it: a bit of a register, or a
// point a host sees part of (the low 16 bits of DR, DD, DF, DRT and DW..), whose rest the PLC
// would set as well.
std::optional<WritableTag> writable_tag(const Tag &tag, const QString &shown_name, QString *refusal);

// The PLC takes at most this many points in one frame when a station does not say.
constexpr int default_max_points = 64;

// The checked tag, or no value and the first problem found. `max_points` is the station's
// limit: a tag whose points exceed it could never be read in one frame.
std::optional<Tag> make_tag(const TagDefinition &definition, int max_points, TagProblem *problem);

}  // namespace krelt::tags
