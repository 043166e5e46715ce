// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sparkplug_payload.h"

#include "tags/value_type.h"
#include "tools/gateway/payloads.h"

#include <QDateTime>
#include <QVariantList>

#include <cstring>
#include <limits>
#include <string>

namespace krelt::gateway::sparkplug {

namespace {

// Converts tag values to Sparkplug metrics and command metrics back to JSON text. datatype_of()
// derives the type from the tag, and set_value() stores the value in the field that type calls
// for, with arrays packed into bytes. command_json() goes the other way, guided by the field that
// is set and by the datatype the sender gave. Both ways share the little-endian helpers and the
// fixed distance between scalar and array types, so a change to the packing must be made on both
// sides.
pb::DataType scalar_type(const tags::Tag &tag)
{
    // Scaling can give fractions, so a scaled number goes out as Double whatever its own type: a
    // scaled Int16 tag is announced as Double, not Int16.
    if (tags::is_numeric(tag.type) && tag.scaled())
        return pb::Double;
    switch (tag.type) {
    case tags::ValueType::Bool: return pb::Boolean;
    case tags::ValueType::Int16: return pb::Int16;
    case tags::ValueType::Uint16: return pb::UInt16;
    case tags::ValueType::Int32: return pb::Int32;
    case tags::ValueType::Uint32: return pb::UInt32;
    case tags::ValueType::Int64: return pb::Int64;
    case tags::ValueType::Uint64: return pb::UInt64;
    case tags::ValueType::Float32: return pb::Float;
    case tags::ValueType::Float64: return pb::Double;
    case tags::ValueType::Bcd16: return pb::UInt16;
    case tags::ValueType::Bcd32: return pb::UInt32;
    case tags::ValueType::String: return pb::String;
    }
    return pb::Unknown;
}

// Int8 .. String (1 .. 12) have their arrays at Int8Array .. StringArray (22 .. 33).
pb::DataType array_of(pb::DataType scalar)
{
    // The distance is 21, so Double (10) becomes DoubleArray (31). It holds only for the scalars
    // named above.
    return pb::DataType(int(scalar) + (pb::Int8Array - pb::Int8));
}
pb::DataType element_of(pb::DataType array)
{
    return pb::DataType(int(array) - (pb::Int8Array - pb::Int8));
}

int element_bytes(pb::DataType scalar)
{
    switch (scalar) {
    case pb::Int8:
    case pb::UInt8: return 1;
    case pb::Int16:
    case pb::UInt16: return 2;
    case pb::Int32:
    case pb::UInt32:
    case pb::Float: return 4;
    case pb::Int64:
    case pb::UInt64:
    case pb::Double: return 8;
    // Boolean and String have no fixed width here: they are packed in ways of their own, and
    // unpacked_array() refuses a width of 0.
    default: return 0;
    }
}

quint64 raw_bits(pb::DataType scalar, const QVariant &value)
{
    if (scalar == pb::Float) {
        const float f = float(value.toDouble());
        quint32 bits = 0;
        // Copies the bit pattern; a cast would convert the number instead.
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    if (scalar == pb::Double) {
        const double d = value.toDouble();
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    }
    // Values above the signed 64-bit maximum come as ULongLong and would not survive toLongLong().
    if (value.userType() == QMetaType::ULongLong)
        return value.toULongLong();
    return quint64(value.toLongLong());  // two's complement
}

void put_little_endian(std::string &out, quint64 bits, int bytes)
{
    // Lowest byte first: 0x1234 in 2 bytes gives 34 12. Higher bits are cut off, so -2 as an Int16
    // becomes FE FF.
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((bits >> (8 * i)) & 0xFF));
}

quint64 get_little_endian(const std::string &in, size_t at, int bytes)
{
    quint64 bits = 0;
    // The caller makes sure that `bytes` bytes are there from `at`. The cast to quint8 keeps a
    // byte of 0x80 or more from being sign-extended over the higher bits.
    for (int i = 0; i < bytes; ++i)
        bits |= quint64(quint8(in[at + size_t(i)])) << (8 * i);
    return bits;
}

std::string packed_array(pb::DataType scalar, const QVariantList &values)
{
    std::string out;
    if (scalar == pb::Boolean) {
        put_little_endian(out, quint64(values.size()), 4);
        // A 4-byte count goes first, then eight values to a byte from the highest bit down: true,
        // false, true gives 03 00 00 00 A0. The count is needed because the last byte may be only
        // partly used.
        for (int k = 0; k < values.size(); k += 8) {
            quint8 byte = 0;
            for (int b = 0; b < 8 && k + b < values.size(); ++b)
                if (values[k + b].toBool())
                    byte |= quint8(0x80 >> b);
            out.push_back(char(byte));
        }
    } else if (scalar == pb::String) {
        // Each string is followed by a NUL, the last one too; unpacked_array() relies on that.
        for (const QVariant &each : values) {
            out += each.toString().toStdString();
            out.push_back('\0');
        }
    } else {
        const int bytes = element_bytes(scalar);
        for (const QVariant &each : values)
            put_little_endian(out, raw_bits(scalar, each), bytes);
    }
    return out;
}

QVariant element_value(pb::DataType scalar, quint64 bits)
{
    const int bytes = element_bytes(scalar);
    switch (scalar) {
    case pb::Float: {
        const quint32 low = quint32(bits);
        float f = 0;
        std::memcpy(&f, &low, sizeof f);
        return double(f);
    }
    case pb::Double: {
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case pb::Int8:
    case pb::Int16:
    case pb::Int32:
    case pb::Int64: {
        // Moves the element's sign bit to the top and back: 0xFFFE as an Int16 is shifted by 48
        // and comes out as -2.
        const int shift = 64 - 8 * bytes;  // sign-extended from the element's width
        return qint64(bits << shift) >> shift;
    }
    default:
        // Unsigned values stay in qint64 while they fit, and only larger ones become quint64, the
        // two forms raw_bits() tells apart.
        if (bits > quint64(std::numeric_limits<qint64>::max()))
            return bits;
        return qint64(bits);
    }
}

std::optional<QVariantList> unpacked_array(pb::DataType scalar, const std::string &in, QString *why)
{
    QVariantList out;
    if (scalar == pb::Boolean) {
        if (in.size() < 4) {
            *why = QStringLiteral("a BooleanArray shorter than its count");
            return std::nullopt;
        }
        const quint64 count = get_little_endian(in, 0, 4);
        // Checked before any bit is read, so a false count cannot lead past the end: 9 values need
        // 2 bytes after the count. The 64-bit count keeps the addition from wrapping.
        if ((count + 7) / 8 > in.size() - 4) {
            *why = QStringLiteral("a BooleanArray of fewer bits than its count");
            return std::nullopt;
        }
        for (quint64 k = 0; k < count; ++k)
            out << bool(quint8(in[4 + size_t(k / 8)]) & (0x80 >> (k % 8)));
        return out;
    }
    if (scalar == pb::String) {
        size_t start = 0;
        while (start < in.size()) {
            // Two strings "a" and "b" arrive as 61 00 62 00. Two NULs in a row give an empty
            // string between them, and no bytes at all give an empty list.
            const size_t end = in.find('\0', start);
            if (end == std::string::npos) {
                *why = QStringLiteral("a StringArray whose last string has no NUL");
                return std::nullopt;
            }
            out << QString::fromStdString(in.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    const int bytes = element_bytes(scalar);
    // The test for 0 must come first, as the remainder would otherwise divide by zero.
    if (bytes == 0 || in.size() % size_t(bytes) != 0) {
        *why = QStringLiteral("an array of %1 bytes, no whole number of values").arg(in.size());
        return std::nullopt;
    }
    for (size_t at = 0; at < in.size(); at += size_t(bytes))
        out << element_value(scalar, get_little_endian(in, at, bytes));
    return out;
}

void set_scalar(Metric &metric, pb::DataType type, const QVariant &value)
{
    switch (type) {
    case pb::Int8:
    case pb::Int16:
    // The field is unsigned, so a negative number goes in as 32-bit two's complement: -5 is stored
    // as 4294967291, and command_json() turns it back.
    case pb::Int32: metric.set_int_value(quint32(qint32(value.toLongLong()))); break;
    case pb::UInt8:
    case pb::UInt16: metric.set_int_value(quint32(value.toULongLong())); break;
    // UInt32 goes in the 64-bit field, unlike the smaller unsigned types.
    case pb::UInt32:
    case pb::Int64:
    case pb::UInt64: metric.set_long_value(raw_bits(type, value)); break;
    case pb::Float: metric.set_float_value(float(value.toDouble())); break;
    case pb::Double: metric.set_double_value(value.toDouble()); break;
    case pb::Boolean: metric.set_boolean_value(value.toBool()); break;
    case pb::String: metric.set_string_value(value.toString().toStdString()); break;
    default: metric.set_is_null(true); break;
    }
}

bool is_array(int datatype)
{
    return datatype >= pb::Int8Array && datatype <= pb::StringArray;
}

}  // namespace

pb::DataType datatype_of(const tags::Tag &tag)
{
    const pb::DataType scalar = scalar_type(tag);
    return tag.count > 1 ? array_of(scalar) : scalar;
}

void set_value(Metric &metric, const tags::Tag &tag, const QVariant &value)
{
    const pb::DataType type = datatype_of(tag);
    metric.set_datatype(type);
    // An invalid value is sent as null but keeps its datatype, set just above.
    if (!value.isValid()) {
        metric.set_is_null(true);
        return;
    }
    if (tag.count > 1)
        metric.set_bytes_value(packed_array(element_of(type), value.toList()));
    else
        set_scalar(metric, type, value);
}

void add_property(Metric &metric, const char *key, int int32_value)
{
    // Keys and values are two parallel lists matched by position, so each call must add exactly
    // one to both.
    pb::Payload::PropertySet *set = metric.mutable_properties();
    set->add_keys(key);
    pb::Payload::PropertyValue *value = set->add_values();
    value->set_type(pb::Int32);
    value->set_int_value(quint32(qint32(int32_value)));
}

void add_property(Metric &metric, const char *key, const QString &string_value)
{
    pb::Payload::PropertySet *set = metric.mutable_properties();
    set->add_keys(key);
    pb::Payload::PropertyValue *value = set->add_values();
    value->set_type(pb::String);
    value->set_string_value(string_value.toStdString());
}

quint64 name_alias(const QString &station, const QString &tag)
{
    // The alias depends only on the UTF-8 text of STATION/TAG, so it stays the same across
    // restarts and changes in tag order. The 32-bit arithmetic wraps by design, and a hash of 0 is
    // replaced by 1, so 0 is never given out.
    quint32 hash = 2166136261u;
    for (const char c : (station + QLatin1Char('/') + tag).toUtf8()) {
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

std::optional<QByteArray> command_json(const Metric &metric, const tags::Tag &tag, QString *why)
{
    const int type = int(metric.datatype());
    QVariant value;
    // Tested before the value field, so a metric marked null is refused even if it also carries a
    // value.
    if (metric.is_null()) {
        *why = QStringLiteral("the metric holds no value (is_null)");
        return std::nullopt;
    }
    switch (metric.value_case()) {
    case Metric::kBooleanValue: value = metric.boolean_value(); break;
    case Metric::kIntValue:
        // The datatype decides how the unsigned field is read: 4294967291 is -5 for a signed type
        // and stays 4294967291 for the others.
        if (type == pb::Int8 || type == pb::Int16 || type == pb::Int32)
            value = qint64(qint32(metric.int_value()));
        else
            value = qint64(metric.int_value());
        break;
    case Metric::kLongValue:
        // The smaller signed types are accepted in the 64-bit field too, where they must be
        // sign-extended to all 64 bits to read as negative.
        if (type == pb::Int64 || type == pb::Int8 || type == pb::Int16 || type == pb::Int32)
            value = qint64(metric.long_value());
        else
            value = element_value(pb::UInt64, metric.long_value());
        break;
    case Metric::kFloatValue: value = double(metric.float_value()); break;
    case Metric::kDoubleValue: value = metric.double_value(); break;
    case Metric::kStringValue: value = QString::fromStdString(metric.string_value()); break;
    case Metric::kBytesValue: {
        // Checked before element_of(), whose subtraction means something only for array types.
        if (!is_array(type)) {
            *why = QStringLiteral("bytes of datatype %1, no array the gateway takes").arg(type);
            return std::nullopt;
        }
        const std::optional<QVariantList> values =
            unpacked_array(element_of(pb::DataType(type)), metric.bytes_value(), why);
        if (!values)
            return std::nullopt;
        value = *values;
        break;
    }
    default:
        *why = QStringLiteral("the metric holds no value the gateway writes (datatype %1)").arg(type);
        return std::nullopt;
    }
    // A list goes only to an array tag and a single value only to a tag of one. The number of
    // elements is not compared with the tag's count here.
    if (value.userType() == QMetaType::QVariantList && tag.count == 1) {
        *why = QStringLiteral("an array for a tag of one value");
        return std::nullopt;
    }
    if (value.userType() != QMetaType::QVariantList && tag.count > 1) {
        *why = QStringLiteral("one value for an array of %1").arg(tag.count);
        return std::nullopt;
    }
    return json_value(tag, value);
}

quint64 epoch_ms(const QDateTime &time)
{
    // Times before 1970 are negative and would wrap to huge unsigned numbers.
    return quint64(time.toMSecsSinceEpoch());
}

}  // namespace krelt::gateway::sparkplug
