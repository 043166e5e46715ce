// SPDX-License-Identifier: Apache-2.0
#include "tags/tag_value.h"

#include "tags/tag_status.h"

#include <QRegularExpression>
#include <QStringList>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace krelt::tags {

namespace {

// Point k of a read's data: its host bytes, least significant first.
quint32 point_at(const Tag &tag, const QByteArray &raw, int k)
{
    // The loop starts at the point's last byte, so with a width of 2 the bytes 34 12 give 0x1234.
    // The cast to quint8 keeps a negative char from spreading ones over the bytes already
    // gathered. The bytes must be there: decode_value checks the length first.
    const int width = tag.where.type->host_bytes();
    quint32 value = 0;
    for (int b = width - 1; b >= 0; --b)
        value = value << 8 | quint8(raw.at(k * width + b));
    return value;
}

// Half a step above the largest float: a finite value from here on rounds to infinity, one
// below it to the largest float ("3.4028235e38", the largest float's shortest text, is above it).
constexpr double float_rounding_limit = double(FLT_MAX) + 0x1p103;

// Lays the bytes out as point_at reads them: 0x1234 in 2 bytes becomes 34 12.
void append_le(QByteArray &data, quint32 value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        data.append(char((value >> (8 * b)) & 0xFF));
}

// 0x1234 becomes 0x3412, and a second call restores it, so reading and writing share it. Bits
// above 15 are lost, so it is called only for 16-bit pieces.
quint32 swapped_bytes(quint32 word)
{
    return (word & 0xFF) << 8 | (word >> 8 & 0xFF);
}

// Bits of one point of the tag as a host carries it: 16 for a register, 32 for DRC.
int piece_bits(const Tag &tag)
{
    return 8 * tag.where.type->host_bytes();
}

// The raw bits of value `index` of a number tag: its points' host bits, the more significant
// ones where its word order puts them, each register's bytes swapped first when its byte order
// is low-first.
quint64 raw_bits(const Tag &tag, const QByteArray &raw, int index)
{
    const int pieces = tag.value_points();
    const int width = piece_bits(tag);
    const bool swap = tag.byte_order == ByteOrder::LowFirst && width == 16;
    quint64 bits = 0;
    for (int k = 0; k < pieces; ++k) {  // the most significant piece first
        // With the low word first the points are walked from last to first: the points 0x1111,
        // 0x2222 give 0x22221111, and 0x11112222 in the other order.
        const int point = tag.word_order == WordOrder::LowFirst ? pieces - 1 - k : k;
        quint32 piece = point_at(tag, raw, index * pieces + point);
        if (swap)
            piece = swapped_bytes(piece);
        bits = bits << width | piece;
    }
    return bits;
}

// The points' data of a number's raw bits: the inverse of raw_bits.
void append_raw_bits(const Tag &tag, QByteArray &data, quint64 bits)
{
    const int pieces = tag.value_points();
    const int width = piece_bits(tag);
    const bool swap = tag.byte_order == ByteOrder::LowFirst && width == 16;
    const quint64 mask = (quint64(1) << width) - 1;
    for (int point = 0; point < pieces; ++point) {
        // The loop follows the points here, so the word order picks the slice of the bits each one
        // takes: of two 16-bit points with the low word first, point 0 takes bits 0 to 15 and
        // point 1 bits 16 to 31.
        const int significance = tag.word_order == WordOrder::LowFirst ? point : pieces - 1 - point;
        quint32 piece = quint32(bits >> (width * significance) & mask);
        if (swap)
            piece = swapped_bytes(piece);
        append_le(data, piece, width / 8);
    }
}

// Reads the nibbles from the most significant down, so 0x1234 with 4 digits gives 1234. A nibble
// above 9 leaves no value at all, which number_of reports as TagStatusNotBcd.
std::optional<qint64> bcd_value(quint64 bits, int digits)
{
    qint64 value = 0;
    for (int i = digits - 1; i >= 0; --i) {
        const quint64 digit = (bits >> (4 * i)) & 0xF;
        if (digit > 9)
            return std::nullopt;
        value = value * 10 + qint64(digit);
    }
    return value;
}

// The inverse of bcd_value: 1234 becomes 0x1234, a nibble for each decimal digit from the lowest
// up. Sixteen digits fill the result and a seventeenth would shift past bit 63, so the range check
// in raw_integer has to come first.
quint64 bcd_bits(quint64 value)
{
    quint64 bits = 0;
    for (int shift = 0; value > 0; shift += 4, value /= 10)
        bits |= (value % 10) << shift;
    return bits;
}

// With scale 0.1 and offset -40 a raw 650 reads as 25. float_bits and raw_integer undo this when
// writing.
QVariant engineering(const Tag &tag, double raw)
{
    return tag.scaled() ? QVariant(raw * tag.scale + tag.offset) : QVariant(raw);
}

// An unscaled integer stays a qint64, since a double holds every whole number only up to 2^53; a
// scaled one becomes a double.
QVariant engineering(const Tag &tag, qint64 raw)
{
    return tag.scaled() ? QVariant(double(raw) * tag.scale + tag.offset) : QVariant(raw);
}

// An unsigned raw value: a qint64 where it fits, as the other integers are.
QVariant engineering_unsigned(const Tag &tag, quint64 raw)
{
    if (tag.scaled())
        return QVariant(double(raw) * tag.scale + tag.offset);
    // As a qint64 a value above INT64_MAX would turn negative. An unscaled unsigned 64-bit tag can
    // therefore yield either variant type, depending on the value.
    return raw > quint64(INT64_MAX) ? QVariant(raw) : QVariant(qint64(raw));
}

// The value of one number from its raw bits.
Reading number_of(const Tag &tag, quint64 bits)
{
    const TypeFacts &type = facts(tag.type);
    if (type.is_float) {
        if (type.bits == 32) {
            // The low 32 bits are taken by value before the copy, so the result does not depend on
            // the host's byte order. memcpy reinterprets them without the undefined behaviour of a
            // pointer cast.
            const quint32 narrow = quint32(bits);
            float value;
            memcpy(&value, &narrow, sizeof value);
            return Reading{engineering(tag, double(value)), 0};
        }
        double value;
        memcpy(&value, &bits, sizeof value);
        return Reading{engineering(tag, value), 0};
    }
    // Drops what the points carry above the type's own width. A 64-bit type skips this, because
    // shifting a 64-bit number by 64 is undefined.
    if (type.bits < 64)
        bits &= (quint64(1) << type.bits) - 1;
    if (type.is_bcd) {
        const std::optional<qint64> value = bcd_value(bits, type.bits / 4);
        if (!value)
            return Reading{QVariant(), TagStatusNotBcd};
        return Reading{engineering(tag, *value), 0};
    }
    if (type.is_signed) {
        const int unused = 64 - type.bits;  // sign-extended from the type's top bit
        // For 16 bits, 0xFFFE is moved up to 0xFFFE000000000000, and the shift back down copies
        // the sign bit, giving -2.
        return Reading{engineering(tag, qint64(bits << unused) >> unused), 0};
    }
    return Reading{engineering_unsigned(tag, bits), 0};
}

// Lets raw_integer take whole numbers exactly instead of through a double. A bool does not count
// as an integer.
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

// value_data asks this before encoding a number, so bools and texts are refused, although QVariant
// would convert them without complaint.
bool is_number_variant(const QVariant &value)
{
    return is_integer_variant(value) || int(value.userType()) == QMetaType::Double
           || int(value.userType()) == QMetaType::Float;
}

// Spells nan and the infinities as parse_value_text accepts them. The precision counts significant
// digits, not decimals.
QString number_text(double value, int precision)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0");  // QString::number drops the sign of zero
    return QString::number(value, 'g', precision);
}

// The shortest decimal text that reads back as the same float.
QString float_text(float value)
{
    // The first text that survives the round trip wins: 0.1f passes at one digit, where nine would
    // show 0.100000001. Nine digits are enough for any float, so the last return needs no test;
    // nan, which equals nothing, ends there too.
    for (int precision = 1; precision < 9; ++precision) {
        const QString text = number_text(double(value), precision);
        if (float(text.toDouble()) == value)
            return text;
    }
    return number_text(double(value), 9);
}

// The shortest decimal text that reads back as the same double.
QString double_text(double value)
{
    // The same search as in float_text, with a double's limit of 17 digits.
    for (int precision = 1; precision < 17; ++precision) {
        const QString text = number_text(value, precision);
        if (text.toDouble() == value)
            return text;
    }
    return number_text(value, 17);
}

// Makes a refusal one statement for write_request. A null `error` is allowed: the reason is then
// dropped.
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
    // A bit point is declared as 1 bit whatever host bytes carry it; a register gives its full
    // width, 16 for 2 host bytes.
    request.data_bits = row.kind == PointKind::Bit ? 1 : 8 * row.host_bytes();
    request.data = data;
    return request;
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
    // A NUL is refused because string_of ends the text at the first one, so the rest would be lost
    // on reading back. Above 0xFF, toLatin1 could not keep the character.
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return fail(QStringLiteral("\"%1\" holds a character that is not one byte (Latin-1)").arg(text));
    }
    QByteArray chars = text.toLatin1();
    // The padding overwrites what is left of a longer text and gives the loop below two characters
    // for each point: "abc" in 3 points gets three NULs.
    chars.append(QByteArray(tag.where.points * 2 - chars.size(), '\0'));
    QByteArray data;
    for (int k = 0; k < tag.where.points; ++k) {
        const quint8 earlier = quint8(chars.at(2 * k));
        const quint8 later = quint8(chars.at(2 * k + 1));
        // "AB" gives the word 0x4142 with the high byte first and 0x4241 with the low byte first.
        const quint32 word =
            tag.byte_order == ByteOrder::HighFirst ? quint32(earlier) << 8 | later : quint32(later) << 8 | earlier;
        append_le(data, word, 2);
    }
    return data;
}

// The raw bits of a float value, turned back from its scale first. A finite value is refused
// where it would become an infinity.
std::optional<quint64> float_bits(const Tag &tag, const QVariant &value, QString *error)
{
    const double number = value.toDouble();
    const double raw = tag.scaled() ? (number - tag.offset) / tag.scale : number;
    const bool narrow = value_bits(tag.type) == 32;
    // Only a finite number is checked, so a nan or an infinity that was asked for goes through as
    // it is. A finite one can overflow in the division by a small scale or in the narrowing to
    // float.
    if (std::isfinite(number) && (!std::isfinite(raw) || (narrow && std::fabs(raw) >= float_rounding_limit))) {
        if (error)
            *error = QStringLiteral("%1 is outside %2's range").arg(number_text(number, 15), type_name(tag.type));
        return std::nullopt;
    }
    if (narrow) {
        const float narrowed = float(raw);
        quint32 bits = 0;
        memcpy(&bits, &narrowed, sizeof bits);
        return bits;
    }
    quint64 bits = 0;
    memcpy(&bits, &raw, sizeof bits);
    return bits;
}

// Shared with parse_value_text, so that an integer too long to parse is refused in the same words
// as one outside the range.
QString integer_range_text(const TypeFacts &type)
{
    return QStringLiteral("%1's range, %2 to %3").arg(QLatin1String(type.name)).arg(type.lowest).arg(type.highest);
}

// One past the highest raw value, as a double: 2^63 for int64 is exact, where INT64_MAX is not.
double raw_ceiling(const TypeFacts &type)
{
    // BCD's limit is decimal, so 9999 gives 10000. The binary types follow their width: 32768 for
    // a signed 16-bit type, 65536 for an unsigned one.
    if (type.is_bcd)
        return double(type.highest) + 1;
    return std::ldexp(1.0, type.is_signed ? type.bits - 1 : type.bits);
}

// The raw value of an integer or BCD tag, its bits in two's complement: a whole number as
// given, or a value turned back from its scale and rounded to the nearest raw value; refused
// outside the raw type's range.
std::optional<quint64> raw_integer(const Tag &tag, const QVariant &value, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::optional<quint64> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const TypeFacts &type = facts(tag.type);
    // Unscaled integers are compared as integers, so 64-bit values keep their exact digits; only
    // doubles and scaled tags go through floating point. This case comes first because
    // is_integer_variant accepts a ULongLong too, and toLongLong could not hold its upper half.
    if (!tag.scaled() && int(value.userType()) == QMetaType::ULongLong) {
        const quint64 raw = value.toULongLong();
        if (raw > type.highest)
            return fail(QStringLiteral("%1 is outside %2").arg(raw).arg(integer_range_text(type)));
        return raw;
    }
    if (!tag.scaled() && is_integer_variant(value)) {
        const qint64 raw = value.toLongLong();
        // The conversion to quint64 is for positive values only: -1 would become the largest
        // unsigned value and fail against the highest.
        if (raw < type.lowest || (raw > 0 && quint64(raw) > type.highest))
            return fail(QStringLiteral("%1 is outside %2").arg(raw).arg(integer_range_text(type)));
        return quint64(raw);
    }
    const double number = value.toDouble();
    // An unscaled tag refuses a fraction instead of rounding it. A nan stops here too, as it
    // differs from itself; an infinity passes and is caught by isfinite below.
    if (!tag.scaled() && number != std::floor(number))
        return fail(QStringLiteral("%1 takes whole numbers, not %2").arg(type_name(tag.type), value_text(tag, value)));
    // With scale 0.1 and offset 0, 25.04 gives 250.4 and becomes raw 250. The range is tested
    // after the rounding, so a value that rounds to the highest raw value is still accepted.
    const double rounded = std::round((number - tag.offset) / tag.scale);
    const bool inside = std::isfinite(rounded) && rounded >= double(type.lowest) && rounded < raw_ceiling(type);
    if (!tag.scaled() && !inside)
        return fail(QStringLiteral("%1 is outside %2").arg(number_text(number, 15), integer_range_text(type)));
    if (!inside) {
        const auto [low, high] = value_range(tag);
        return fail(
            QStringLiteral("%1 is outside the tag's range, %2 to %3 (%4 raw)")
                .arg(number_text(number, 15), number_text(low, 15), number_text(high, 15), type_name(tag.type)));
    }
    // Converting a negative double straight to an unsigned type is undefined, so it goes through
    // qint64: -2 becomes 0xFFFFFFFFFFFFFFFE, which append_raw_bits cuts to the tag's points. A
    // positive value may exceed INT64_MAX, so it must not take that way.
    return rounded < 0 ? quint64(qint64(rounded)) : quint64(rounded);
}

// The range is checked on the plain number, and only then are BCD digits packed: 1234 is checked
// as 1234 and stored as 0x1234.
std::optional<quint64> integer_bits(const Tag &tag, const QVariant &value, QString *error)
{
    const std::optional<quint64> raw = raw_integer(tag, value, error);
    if (!raw)
        return std::nullopt;
    return facts(tag.type).is_bcd ? bcd_bits(*raw) : *raw;
}

// A string's value from its points' data.
QString string_of(const Tag &tag, const QByteArray &raw)
{
    QByteArray chars;
    for (int k = 0; k < tag.where.points; ++k) {
        const quint32 word = point_at(tag, raw, k);
        const char high = char((word >> 8) & 0xFF);
        const char low = char(word & 0xFF);
        chars.append(tag.byte_order == ByteOrder::HighFirst ? high : low);
        chars.append(tag.byte_order == ByteOrder::HighFirst ? low : high);
    }
    // With an odd length the last point holds one byte that is not the tag's, so the cut to length
    // comes first. A text of full length has no NUL and stays whole.
    chars.truncate(tag.length);
    const int end = chars.indexOf('\0');
    if (end >= 0)
        chars.truncate(end);
    return QString::fromLatin1(chars);
}

// The values of "[a, b, 'c, d']": split at the commas outside quotes, each trimmed; no value
// without the brackets.
std::optional<QStringList> array_texts(const QString &written)
{
    const QString text = written.trimmed();
    if (!text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')) || text.size() < 2)
        return std::nullopt;
    QStringList texts;
    QString current;
    QChar quote;
    // The quotes stay in the pieces, for parse_value_text to strip: [1, 'a, b'] gives 1 and 'a,
    // b'. Only the character that opened a quote closes it, so the other kind inside is plain
    // text.
    for (const QChar c : text.mid(1, text.size() - 2)) {
        if (quote.isNull() && c == QLatin1Char(',')) {
            texts << current.trimmed();
            current.clear();
            continue;
        }
        if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\'')))
            quote = c;
        else if (c == quote)
            quote = QChar();
        current += c;
    }
    // No comma follows the last value, so it is added here. "[]" therefore gives one empty text,
    // not none.
    texts << current.trimmed();
    return texts;
}

}  // namespace

// The length is checked first, since the functions that pick the data apart index it unchecked.
// Bytes beyond the tag's points are ignored.
Reading decode_value(const Tag &tag, const QByteArray &raw)
{
    if (raw.size() < tag.where.raw_bytes())
        return Reading{QVariant(), TagStatusShortAnswer};
    if (tag.count > 1) {
        QVariantList values;
        for (int k = 0; k < tag.count; ++k) {
            // Elements lie back to back: with 4 bytes each, element 2 is bytes 8 to 11. The first
            // element that fails voids the whole array and gives it its status.
            const Tag element = element_of(tag, k);
            const int bytes = element.where.raw_bytes();
            const Reading reading = decode_value(element, raw.mid(k * bytes, bytes));
            if (reading.status != 0)
                return Reading{QVariant(), reading.status};
            values << reading.value;
        }
        return Reading{QVariant(values), 0};
    }
    switch (tag.type) {
    case ValueType::Bool: {
        const quint32 point = point_at(tag, raw, 0);
        // A negative bit number means that the whole point is the bool, true when not zero.
        // Otherwise one bit is picked out: 0x0008 with bit 3 is true.
        return Reading{QVariant(tag.where.bit < 0 ? point != 0 : ((point >> tag.where.bit) & 1u) != 0), 0};
    }
    case ValueType::String: return Reading{QVariant(string_of(tag, raw)), 0};
    default: return number_of(tag, raw_bits(tag, raw, 0));
    }
}

// Judges the form of the text and leaves most range checks to value_data. The order of the
// attempts matters: hexadecimal and exact integers come before decimals, so that a whole number
// within 64 bits is not rounded through a double on an integer tag.
std::optional<QVariant> parse_value_text(const Tag &tag, const QString &written, QString *error)
{
    const auto fail = [&](const QString &reason) -> std::optional<QVariant> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (tag.count > 1) {
        const std::optional<QStringList> texts = array_texts(written);
        if (!texts)
            return fail(QStringLiteral("an array of %1 takes its values in brackets, [1, 2, ...], not \"%2\"")
                            .arg(tag.count)
                            .arg(written));
        if (texts->size() != tag.count)
            return fail(QStringLiteral("an array of %1 takes %1 values, not %2").arg(tag.count).arg(texts->size()));
        QVariantList values;
        // An element's reason is prefixed with its index from 0, so a bad third value is reported
        // as [2].
        for (int k = 0; k < tag.count; ++k) {
            QString reason;
            const std::optional<QVariant> value = parse_value_text(element_of(tag, k), texts->at(k), &reason);
            if (!value)
                return fail(QStringLiteral("[%1]: %2").arg(k).arg(reason));
            values << *value;
        }
        return QVariant(values);
    }
    if (tag.type == ValueType::String) {
        // Only a matching pair of quotes is stripped, and the size test keeps a lone quote from
        // counting as both ends. Unquoted text is kept as written, spaces included.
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
    const TypeFacts &type = facts(tag.type);
    static const QRegularExpression hex(QStringLiteral("^0x([0-9a-f]{1,16})$"));
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,20}$"));
    static const QRegularExpression real(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)(e[+-]?[0-9]{1,3})?$"));
    const QRegularExpressionMatch hex_match = hex.match(text);
    // Up to 8 digits for a type of up to 32 bits, 16 for a 64-bit type.
    if (hex_match.hasMatch() && hex_match.capturedLength(1) <= (type.bits > 32 ? 16 : 8)) {
        const quint64 digits = hex_match.captured(1).toULongLong(nullptr, 16);
        // On an unscaled signed type the digits may be the raw bits.
        if (type.is_signed && !type.is_float && !tag.scaled() && digits >> (type.bits - 1) == 1) {
            // On a 16-bit type 0xFFFE has its top bit set and nothing above it, so it becomes -2.
            // 0x1FFFE does not come here: it stays 131070, for raw_integer to refuse.
            const int unused = 64 - type.bits;
            return QVariant(qint64(digits << unused) >> unused);
        }
        return digits > quint64(INT64_MAX) ? QVariant(digits) : QVariant(qint64(digits));
    }
    if (integer.match(text).hasMatch() && !type.is_float) {  // a float keeps the sign of -0
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (ok)
            return QVariant(value);
        const quint64 large = text.toULongLong(&ok);  // above the int64s: a uint64's
        if (ok)
            return QVariant(large);
        // For example, -9223372036854775809 fits neither integer type, and as a double it would
        // become -2^63, which an int64 holds. A scaled tag goes on to the double, as its value is
        // divided and rounded anyway.
        if (!tag.scaled())  // a double would round it into the range
            return fail(QStringLiteral("%1 is outside %2").arg(text, integer_range_text(type)));
    }
    if (real.match(text).hasMatch() || integer.match(text).hasMatch()) {
        const double value = text.toDouble();
        if (std::isinf(value))
            return fail(QStringLiteral("%1 is outside %2's range").arg(written.trimmed(), type_name(tag.type)));
        return QVariant(value);
    }
    if (text == QLatin1String("nan") || text == QLatin1String("inf") || text == QLatin1String("+inf")
        || text == QLatin1String("-inf")) {
        if (!type.is_float)
            return fail(QStringLiteral("%1 takes no \"%2\": only float32 and float64 hold nan and infinities")
                            .arg(type_name(tag.type), written));
        const double value = text == QLatin1String("nan")        ? std::nan("")
                             : text.startsWith(QLatin1Char('-')) ? -HUGE_VAL
                                                                 : HUGE_VAL;
        return QVariant(value);
    }
    return fail(
        QStringLiteral("\"%1\" is not a number for %2 (decimal, or 0x hexadecimal)").arg(written, type_name(tag.type)));
}

// The inverse of decode_value. The variant's type has to suit the tag: the text "12" is refused
// for a number, since turning text into values is parse_value_text's work.
std::optional<QByteArray> value_data(const Tag &tag, const QVariant &value, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::optional<QByteArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (tag.count > 1) {
        const QVariantList values = value.toList();
        if (int(value.userType()) != QMetaType::QVariantList || values.size() != tag.count)
            return fail(QStringLiteral("an array of %1 takes %1 values").arg(tag.count));
        QByteArray data;
        for (int k = 0; k < tag.count; ++k) {
            QString reason;
            // The parts are joined in the layout that decode_value cuts apart. One refused element
            // refuses the array, so no data for half an array gets out.
            const std::optional<QByteArray> part = value_data(element_of(tag, k), values.at(k), &reason);
            if (!part)
                return fail(QStringLiteral("[%1]: %2").arg(k).arg(reason));
            data += *part;
        }
        return data;
    }
    if (tag.type == ValueType::Bool) {
        if (int(value.userType()) != QMetaType::Bool)
            return fail(QStringLiteral("a bool takes 0, 1, true or false"));
        return QByteArray(1, value.toBool() ? '\1' : '\0');
    }
    if (tag.type == ValueType::String)
        return string_data(tag, value, error);
    if (!is_number_variant(value))
        return fail(QStringLiteral("a %1 takes a number").arg(type_name(tag.type)));
    const std::optional<quint64> bits =
        facts(tag.type).is_float ? float_bits(tag, value, error) : integer_bits(tag, value, error);
    if (!bits)
        return std::nullopt;
    QByteArray data;
    append_raw_bits(tag, data, *bits);
    return data;
}

// The caller already holds a WritableTag, so only the value can be refused here.
std::optional<HostRequest> write_request(const WritableTag &writable, const QVariant &value, QString *error)
{
    const std::optional<QByteArray> data = value_data(writable.tag(), value, error);
    if (!data)
        return std::nullopt;
    return request_of(writable.tag(), *data);
}

// The tag is put through writable_tag before the value is looked at, so a refusal of the tag wins
// over one of the value. A tag without a name goes by its address.
std::optional<HostRequest> write_request(const Tag &tag, const QVariant &value, QString *error)
{
    QString refusal;
    const std::optional<WritableTag> writable =
        writable_tag(tag, tag.name.isEmpty() ? tag.where.text() : tag.name, &refusal);
    if (!writable)
        return refuse(error, refusal);
    return write_request(*writable, value, error);
}

std::optional<QVariant> stored_value(const Tag &tag, const QVariant &asked, const HostRequest &request)
{
    const Reading stored = decode_value(tag, request.data);
    if (stored.status != 0 || value_text(tag, stored.value) == value_text(tag, asked))
        return std::nullopt;
    return stored.value;
}

// The raw type's limits put through the scale. A negative scale turns them round, hence the
// ordering at the end: raw 0 to 65535 with scale -1 and offset 0 gives -65535 to 0.
std::pair<double, double> value_range(const Tag &tag)
{
    if (tag.type == ValueType::String)
        return {0, 0};
    if (tag.type == ValueType::Bool)
        return {0, 1};
    const TypeFacts &type = facts(tag.type);
    double low = type.is_float ? -type.largest : double(type.lowest);
    double high = type.is_float ? type.largest : double(type.highest);
    low = low * tag.scale + tag.offset;
    high = high * tag.scale + tag.offset;
    return low <= high ? std::make_pair(low, high) : std::make_pair(high, low);
}

// Goes by the variant's type before the tag's, so a value that does not suit the tag still gets a
// text, as raw_integer needs when it refuses a fraction.
QString value_text(const Tag &tag, const QVariant &value)
{
    switch (int(value.userType())) {
    case QMetaType::QVariantList: {
        QStringList texts;
        // Strings quoted, so that the text reads back as the same array.
        const QString quote = tag.type == ValueType::String ? QStringLiteral("\"") : QString();
        for (const QVariant &each : value.toList())
            texts << quote + value_text(element_of(tag, 0), each) + quote;
        return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QString: return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        // number_of widened the float to a double, so it is narrowed again before the search for
        // its shortest text.
        if (tag.type == ValueType::Float32 && !tag.scaled())
            return float_text(float(value.toDouble()));
        if (tag.type == ValueType::Float64 && !tag.scaled())
            return double_text(value.toDouble());
        // Fifteen digits hide the noise of the scale's arithmetic: 3 * 0.1 shows as 0.3, not
        // 0.30000000000000004.
        return number_text(value.toDouble(), 15);
    default: return value.toString();
    }
}

}  // namespace krelt::tags
