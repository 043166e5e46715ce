// SPDX-License-Identifier: Apache-2.0
#include "tags/tag_value.h"

#include "tags/tag_status.h"

#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace krelt::tags {

namespace {

// Point k of a read's data: its host bytes, least significant first.
quint32 point_at(const Tag &tag, const QByteArray &raw, int k)
{
    const int width = tag.where.type->host_bytes();
    quint32 value = 0;
    for (int b = width - 1; b >= 0; --b)
        value = value << 8 | quint8(raw.at(k * width + b));
    return value;
}

// Half a step above the largest float: a finite value from here on rounds to infinity, one
// below it to the largest float ("3.4028235e38", the largest float's shortest text, is above it).
constexpr double float_rounding_limit = double(FLT_MAX) + 0x1p103;

bool on_register_pair(const Tag &tag)
{
    return tag.where.points == 2 && value_bits(tag.type) == 32;
}

// The 32 raw bits of a 32-bit tag: one DRC register, or two 16-bit registers in its word order.
quint32 raw32(const Tag &tag, const QByteArray &raw)
{
    if (!on_register_pair(tag))
        return point_at(tag, raw, 0);
    const quint32 first = point_at(tag, raw, 0) & 0xFFFF;
    const quint32 second = point_at(tag, raw, 1) & 0xFFFF;
    return tag.word_order == WordOrder::LowFirst ? second << 16 | first : first << 16 | second;
}

std::optional<qint64> bcd_value(quint32 bits, int digits)
{
    qint64 value = 0;
    for (int i = digits - 1; i >= 0; --i) {
        const quint32 digit = (bits >> (4 * i)) & 0xF;
        if (digit > 9)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

quint32 bcd_bits(qint64 value)
{
    quint32 bits = 0;
    for (int shift = 0; value > 0; shift += 4, value /= 10)
        bits |= quint32(value % 10) << shift;
    return bits;
}

QVariant engineering(const Tag &tag, double raw)
{
    return tag.scaled() ? QVariant(raw * tag.scale + tag.offset) : QVariant(raw);
}

QVariant engineering(const Tag &tag, qint64 raw)
{
    return tag.scaled() ? QVariant(double(raw) * tag.scale + tag.offset) : QVariant(raw);
}

// The lowest and highest raw value of an integer or BCD type.
std::pair<qint64, qint64> raw_range(ValueType type)
{
    switch (type) {
    case ValueType::Int16: return {-32768, 32767};
    case ValueType::Uint16: return {0, 65535};
    case ValueType::Int32: return {-2147483648LL, 2147483647LL};
    case ValueType::Uint32: return {0, 4294967295LL};
    case ValueType::Bcd16: return {0, 9999};
    case ValueType::Bcd32: return {0, 99999999};
    default: return {0, 1};
    }
}

bool is_integer_variant(const QVariant &value)
{
    switch (int(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return true;
    default: return false;
    }
}

bool is_number_variant(const QVariant &value)
{
    return is_integer_variant(value) || int(value.userType()) == QMetaType::Double
           || int(value.userType()) == QMetaType::Float;
}

QString number_text(double value, int precision)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(value, 'g', precision);
}

// The shortest decimal text that reads back as the same float.
QString float_text(float value)
{
    for (int precision = 1; precision < 9; ++precision) {
        const QString text = number_text(double(value), precision);
        if (float(text.toDouble()) == value)
            return text;
    }
    return number_text(double(value), 9);
}

std::optional<HostRequest> refuse(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

// The request of `points` raw points of the tag with the data given.
HostRequest request_of(const Tag &tag, const QByteArray &data)
{
    const RegisterType &row = *tag.where.type;
    HostRequest request;
    request.type = tag.where.prefix();
    request.addr = tag.where.addr;
    request.type_count = tag.where.points;
    request.len = tag.where.raw_bytes();
    request.data_bits = row.kind == PointKind::Bit ? 1 : 8 * row.host_bytes();
    request.data = data;
    return request;
}

void append_le(QByteArray &data, quint32 value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        data.append(char((value >> (8 * b)) & 0xFF));
}

// A string's points: its characters two to a register in its byte order, NULs after them.
std::optional<QByteArray> string_data(const Tag &tag, const QVariant &value, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::optional<QByteArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (int(value.userType()) != QMetaType::QString)
        return fail(QStringLiteral("a string tag takes a text"));
    const QString text = value.toString();
    if (text.size() > tag.length)
        return fail(QStringLiteral("\"%1\" has %2 characters, more than the tag's length %3")
                        .arg(text)
                        .arg(text.size())
                        .arg(tag.length));
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return fail(QStringLiteral("\"%1\" holds a character that is not one byte (Latin-1)").arg(text));
    }
    QByteArray chars = text.toLatin1();
    chars.append(QByteArray(tag.where.points * 2 - chars.size(), '\0'));
    QByteArray data;
    for (int k = 0; k < tag.where.points; ++k) {
        const quint8 earlier = quint8(chars.at(2 * k));
        const quint8 later = quint8(chars.at(2 * k + 1));
        const quint32 word =
            tag.byte_order == ByteOrder::HighFirst ? quint32(earlier) << 8 | later : quint32(later) << 8 | earlier;
        append_le(data, word, 2);
    }
    return data;
}

// The 32 bits of a float32 value, turned back from its scale first.
std::optional<quint32> float_bits(const Tag &tag, const QVariant &value, QString *error)
{
    const double raw = tag.scaled() ? (value.toDouble() - tag.offset) / tag.scale : value.toDouble();
    if (std::isfinite(raw) && std::fabs(raw) >= float_rounding_limit) {
        if (error)
            *error = QStringLiteral("%1 is outside float32's range").arg(number_text(value.toDouble(), 15));
        return std::nullopt;
    }
    const float narrowed = float(raw);
    quint32 bits = 0;
    memcpy(&bits, &narrowed, sizeof bits);
    return bits;
}

// The raw value of an integer or BCD tag: a whole number as given, or a value turned back from
// its scale and rounded to the nearest raw value; refused outside the raw type's range.
std::optional<qint64> raw_integer(const Tag &tag, const QVariant &value, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::optional<qint64> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto [lowest, highest] = raw_range(tag.type);
    const QString range = QStringLiteral("%1's range, %2 to %3").arg(type_name(tag.type)).arg(lowest).arg(highest);
    if (!tag.scaled() && is_integer_variant(value)) {
        const qint64 raw = value.toLongLong();
        if (raw < lowest || raw > highest)
            return fail(QStringLiteral("%1 is outside %2").arg(raw).arg(range));
        return raw;
    }
    const double number = value.toDouble();
    if (!tag.scaled() && number != std::floor(number))
        return fail(QStringLiteral("%1 takes whole numbers, not %2").arg(type_name(tag.type), value_text(tag, value)));
    const double rounded = std::round((number - tag.offset) / tag.scale);
    if (!tag.scaled() && (rounded < double(lowest) || rounded > double(highest)))
        return fail(QStringLiteral("%1 is outside %2").arg(number_text(number, 15), range));
    if (!std::isfinite(rounded) || rounded < double(lowest) || rounded > double(highest)) {
        double low = double(lowest) * tag.scale + tag.offset;
        double high = double(highest) * tag.scale + tag.offset;
        if (low > high)
            std::swap(low, high);
        return fail(
            QStringLiteral("%1 is outside the tag's range, %2 to %3 (%4 raw)")
                .arg(number_text(number, 15), number_text(low, 15), number_text(high, 15), type_name(tag.type)));
    }
    return qint64(rounded);
}

std::optional<quint32> integer_bits(const Tag &tag, const QVariant &value, QString *error)
{
    const std::optional<qint64> raw = raw_integer(tag, value, error);
    if (!raw)
        return std::nullopt;
    return tag.type == ValueType::Bcd16 || tag.type == ValueType::Bcd32 ? bcd_bits(*raw) : quint32(*raw);
}

}  // namespace

Reading decode_value(const Tag &tag, const QByteArray &raw)
{
    if (raw.size() < tag.where.raw_bytes())
        return Reading{QVariant(), TagStatusShortAnswer};
    switch (tag.type) {
    case ValueType::Bool: {
        const quint32 point = point_at(tag, raw, 0);
        return Reading{QVariant(tag.where.bit < 0 ? point != 0 : ((point >> tag.where.bit) & 1u) != 0), 0};
    }
    case ValueType::Int16: return Reading{engineering(tag, qint64(qint16(point_at(tag, raw, 0) & 0xFFFF))), 0};
    case ValueType::Uint16: return Reading{engineering(tag, qint64(point_at(tag, raw, 0) & 0xFFFF)), 0};
    case ValueType::Int32: return Reading{engineering(tag, qint64(qint32(raw32(tag, raw)))), 0};
    case ValueType::Uint32: return Reading{engineering(tag, qint64(raw32(tag, raw))), 0};
    case ValueType::Float32: {
        const quint32 bits = raw32(tag, raw);
        float value;
        memcpy(&value, &bits, sizeof value);
        return Reading{engineering(tag, double(value)), 0};
    }
    case ValueType::Bcd16:
    case ValueType::Bcd32: {
        const bool wide = tag.type == ValueType::Bcd32;
        const std::optional<qint64> value =
            bcd_value(wide ? raw32(tag, raw) : point_at(tag, raw, 0) & 0xFFFF, wide ? 8 : 4);
        if (!value)
            return Reading{QVariant(), TagStatusNotBcd};
        return Reading{engineering(tag, *value), 0};
    }
    case ValueType::String: {
        QByteArray chars;
        for (int k = 0; k < tag.where.points; ++k) {
            const quint32 word = point_at(tag, raw, k);
            const char high = char((word >> 8) & 0xFF);
            const char low = char(word & 0xFF);
            chars.append(tag.byte_order == ByteOrder::HighFirst ? high : low);
            chars.append(tag.byte_order == ByteOrder::HighFirst ? low : high);
        }
        chars.truncate(tag.length);
        const int end = chars.indexOf('\0');
        if (end >= 0)
            chars.truncate(end);
        return Reading{QVariant(QString::fromLatin1(chars)), 0};
    }
    }
    return Reading{};
}

std::optional<QVariant> parse_value_text(const Tag &tag, const QString &written, QString *error)
{
    const auto fail = [&](const QString &reason) -> std::optional<QVariant> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (tag.type == ValueType::String) {
        if (written.size() >= 2 && (written.startsWith(QLatin1Char('"')) || written.startsWith(QLatin1Char('\'')))
            && written.endsWith(written.at(0)))
            return QVariant(written.mid(1, written.size() - 2));
        return QVariant(written);
    }
    const QString text = written.trimmed().toLower();
    if (tag.type == ValueType::Bool) {
        if (text == QLatin1String("1") || text == QLatin1String("true"))
            return QVariant(true);
        if (text == QLatin1String("0") || text == QLatin1String("false"))
            return QVariant(false);
        return fail(QStringLiteral("\"%1\" is not a bool (0, 1, true or false)").arg(written));
    }
    static const QRegularExpression hex(QStringLiteral("^0x([0-9a-f]{1,8})$"));
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    static const QRegularExpression real(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)(e[+-]?[0-9]{1,3})?$"));
    const QRegularExpressionMatch hex_match = hex.match(text);
    if (hex_match.hasMatch()) {
        qint64 value = hex_match.captured(1).toLongLong(nullptr, 16);
        // On an unscaled signed type the digits may be the raw bits.
        const int bits = value_bits(tag.type);
        const bool is_signed = tag.type == ValueType::Int16 || tag.type == ValueType::Int32;
        if (is_signed && !tag.scaled() && value >= (qint64(1) << (bits - 1)) && value < (qint64(1) << bits))
            value -= qint64(1) << bits;
        return QVariant(value);
    }
    if (integer.match(text).hasMatch())
        return QVariant(text.toLongLong());
    if (real.match(text).hasMatch())
        return QVariant(text.toDouble());
    if (text == QLatin1String("nan") || text == QLatin1String("inf") || text == QLatin1String("+inf")
        || text == QLatin1String("-inf")) {
        if (tag.type != ValueType::Float32)
            return fail(QStringLiteral("%1 takes no \"%2\": only float32 holds nan and infinities")
                            .arg(type_name(tag.type), written));
        const double value = text == QLatin1String("nan")        ? std::nan("")
                             : text.startsWith(QLatin1Char('-')) ? -HUGE_VAL
                                                                 : HUGE_VAL;
        return QVariant(value);
    }
    return fail(
        QStringLiteral("\"%1\" is not a number for %2 (decimal, or 0x hexadecimal)").arg(written, type_name(tag.type)));
}

std::optional<HostRequest> write_request(const Tag &tag, const QVariant &value, QString *error)
{
    if (!tag.writable)
        return refuse(
            error,
            QStringLiteral("%1 is read-only (access: read)").arg(tag.name.isEmpty() ? tag.where.text() : tag.name));
    if (tag.type == ValueType::Bool) {
        if (int(value.userType()) != QMetaType::Bool)
            return refuse(error, QStringLiteral("a bool takes 0, 1, true or false"));
        return request_of(tag, QByteArray(1, value.toBool() ? '\1' : '\0'));
    }
    if (tag.type == ValueType::String) {
        const std::optional<QByteArray> data = string_data(tag, value, error);
        return data ? std::optional<HostRequest>(request_of(tag, *data)) : std::nullopt;
    }
    if (!is_number_variant(value))
        return refuse(error, QStringLiteral("a %1 takes a number").arg(type_name(tag.type)));
    const std::optional<quint32> bits =
        tag.type == ValueType::Float32 ? float_bits(tag, value, error) : integer_bits(tag, value, error);
    if (!bits)
        return std::nullopt;
    QByteArray data;
    if (on_register_pair(tag)) {
        const quint32 low = *bits & 0xFFFF;
        const quint32 high = *bits >> 16;
        append_le(data, tag.word_order == WordOrder::LowFirst ? low : high, 2);
        append_le(data, tag.word_order == WordOrder::LowFirst ? high : low, 2);
    } else {
        append_le(data, *bits, tag.where.type->host_bytes());
    }
    return request_of(tag, data);
}

std::pair<double, double> value_range(const Tag &tag)
{
    if (tag.type == ValueType::String)
        return {0, 0};
    if (tag.type == ValueType::Bool)
        return {0, 1};
    const auto [lowest, highest] = raw_range(tag.type);
    double low = tag.type == ValueType::Float32 ? -double(FLT_MAX) : double(lowest);
    double high = tag.type == ValueType::Float32 ? double(FLT_MAX) : double(highest);
    low = low * tag.scale + tag.offset;
    high = high * tag.scale + tag.offset;
    return low <= high ? std::make_pair(low, high) : std::make_pair(high, low);
}

QString value_text(const Tag &tag, const QVariant &value)
{
    switch (int(value.userType())) {
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QString: return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        if (tag.type == ValueType::Float32 && !tag.scaled())
            return float_text(float(value.toDouble()));
        return number_text(value.toDouble(), 15);
    default: return value.toString();
    }
}

}  // namespace krelt::tags
