// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/payloads.h"

#include "tags/tag_value.h"
#include "tools/common/status_hex.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace krelt::gateway {

// Builds outgoing JSON by appending bytes, and reads the payload of a write with Qt's JSON parser.
// A reading goes through json_value, and value_payload wraps that text with unit, time, quality
// and status. A write's payload is parsed separately by write_id and write_value, so an id can
// still be had when the value is refused; result_payload takes the id's text for the answer. No
// state is kept between calls: fragments that are already JSON travel as QByteArray and are
// spliced in unescaped, while plain text must go through json_string first.
const char *quality_name(Quality quality)
{
    switch (quality) {
    case Quality::Good: return "good";
    case Quality::Bad: return "bad";
    case Quality::Stale: return "stale";
    }
    // Reached only by a number cast to Quality that matches no enumerator. With no default in the
    // switch, compilers can warn when a new enumerator is left out.
    return "bad";
}

QByteArray json_string(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                out.append(QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')).toLatin1());
            } else if (u < 0x80) {
                out.append(char(u));
            } else {
                out.append(QString(c).toUtf8());
            }
        }
    }
    out.append('"');
    return out;
}

// The note comes on top of max_chars, so the result can be longer than the limit: 350 characters
// cut at 300 give 300 plus the 20 of "... (350 characters)". Cut before json_string, not after, or
// an escape could be split in two.
QString cut_text(const QString &text, int max_chars)
{
    if (text.size() <= max_chars)
        return text;
    return text.left(max_chars) + QStringLiteral("... (%1 characters)").arg(text.size());
}

// The type held in the QVariant picks the form, not the tag's declared type; the tag serves only
// to format floats and to describe array elements.
QByteArray json_value(const tags::Tag &tag, const QVariant &value)
{
    if (!value.isValid())
        return QByteArrayLiteral("null");
    switch (int(value.userType())) {
    case QMetaType::Bool: return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::QString: return json_string(value.toString());
    case QMetaType::Double:
    case QMetaType::Float:
        // As krelt's JSON has them: a text, never a number JSON cannot hold.
        if (std::isnan(value.toDouble()))
            return QByteArrayLiteral("\"nan\"");
        if (std::isinf(value.toDouble()))
            return value.toDouble() > 0 ? QByteArrayLiteral("\"inf\"") : QByteArrayLiteral("\"-inf\"");
        return tags::value_text(tag, value).toLatin1();
    case QMetaType::ULongLong: return QByteArray::number(value.toULongLong());  // a uint64 above the int64s
    case QMetaType::QVariantList: {                                             // an array tag's values
        QByteArrayList values;
        // Element 0's tag formats each element, and the call recurses, so a nan inside an array
        // also becomes "nan". An empty list gives [].
        for (const QVariant &each : value.toList())
            values << json_value(tags::element_of(tag, 0), each);
        return '[' + values.join(',') + ']';
    }
    default: return QByteArray::number(value.toLongLong());
    }
}

QByteArray time_text(const QDateTime &utc)
{
    // The conversion to UTC comes first because it is what makes Qt end the text with Z.
    return utc.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray value_payload(const tags::Tag &tag, const QVariant &value, const QDateTime &time, Quality quality,
                         int status)
{
    QByteArray out;
    out.reserve(96);
    out.append("{\"value\":").append(json_value(tag, value));
    if (!tag.unit.isEmpty())
        out.append(",\"unit\":").append(json_string(tag.unit));
    out.append(",\"time\":\"").append(time_text(time));
    out.append("\",\"quality\":\"").append(quality_name(quality));
    // The status as the tools give it: the number, and the text krelt prints.
    out.append("\",\"status\":").append(QByteArray::number(qint64(quint32(status))));
    out.append(",\"status_hex\":\"").append(tools::status_hex(status).toLatin1()).append("\"}");
    return out;
}

// `id` and `stored` must be JSON text already. Empty means the key is left out, while an id that
// is an empty string arrives as two quote characters and is still echoed. `error` is ignored when
// `ok` is true.
QByteArray result_payload(bool ok, const QString &error, const QByteArray &id, const QByteArray &stored)
{
    QByteArray out = ok ? QByteArrayLiteral("{\"ok\":true")
                        : QByteArrayLiteral("{\"ok\":false,\"error\":") + json_string(cut_text(error, max_error_chars));
    if (!stored.isEmpty())
        out += ",\"stored\":" + stored;
    if (!id.isEmpty())
        out += ",\"id\":" + id;
    return out + '}';
}

// `error` is set only for an id of the wrong kind, null included. Plain text, broken JSON and a
// missing id all return empty with `error` untouched, so the caller must look at `error` to tell
// them apart; write_value is what reports broken JSON.
QByteArray write_id(const QByteArray &payload, QString *error)
{
    const QByteArray trimmed = payload.trimmed();
    if (!trimmed.startsWith('{'))
        return QByteArray();
    const QJsonDocument document = QJsonDocument::fromJson(trimmed);
    const QJsonValue id = document.object().value(QLatin1String("id"));
    switch (id.type()) {
    case QJsonValue::Undefined: return QByteArray();
    case QJsonValue::String: return json_string(cut_text(id.toString(), max_id_chars));
    case QJsonValue::Double: {
        // The number as the writer gave it, when it is one JSON reads back alike.
        const double number = id.toDouble();
        // Below 9.0e15, under 2^53, a double holds whole numbers exactly, so the cast loses
        // nothing.
        if (number == std::floor(number) && std::fabs(number) < 9.0e15)
            return QByteArray::number(qint64(number));
        // 17 significant digits read back as the same double, though the text may differ: 0.1 is
        // echoed as 0.10000000000000001.
        return QByteArray::number(number, 'g', 17);
    }
    default: *error = QStringLiteral("\"id\" is to be a string or a number"); return QByteArray();
    }
}

std::optional<QVariant> write_value(const tags::Tag &tag, const QByteArray &payload, QString *error)
{
    const auto fail = [&](const QString &reason) -> std::optional<QVariant> {
        *error = reason;
        return std::nullopt;
    };
    const QByteArray trimmed = payload.trimmed();
    // This applies to string tags too: a text that starts with a brace has to be sent inside
    // {"value": "..."}, since as plain text it is parsed as JSON.
    if (trimmed.startsWith('{')) {
        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(trimmed, &parse_error);
        if (!document.isObject())
            return fail(QStringLiteral("the payload is not JSON: %1").arg(parse_error.errorString()));
        const QJsonObject object = document.object();
        if (!object.contains(QLatin1String("value")))
            return fail(QStringLiteral("the JSON payload has no \"value\""));
        const QJsonValue value = object.value(QLatin1String("value"));
        switch (value.type()) {
        case QJsonValue::Bool:
            if (tag.type != tags::ValueType::Bool)
                return fail(QStringLiteral("a %1 takes a number, not true or false").arg(tags::type_name(tag.type)));
            return QVariant(value.toBool());
        case QJsonValue::Double: {
            const double number = value.toDouble();
            // Bool tags are settled before the general number case, so 1 and 1.0 give true and 2
            // is refused.
            if (tag.type == tags::ValueType::Bool) {
                if (number == 0 || number == 1)
                    return QVariant(number == 1);
                return fail(QStringLiteral("a bool takes 0, 1, true or false"));
            }
            if (tag.type == tags::ValueType::String)
                return fail(QStringLiteral("a string tag takes a text"));
            // Whole numbers go on as integers, 21.0 as 21, while 21.5 stays a double. Neither is
            // compared with the range of the tag's type here.
            if (number == std::floor(number) && std::fabs(number) < 9.0e15)
                return QVariant(qint64(number));
            return QVariant(number);
        }
        case QJsonValue::String:
            if (tag.type != tags::ValueType::String)
                return fail(QStringLiteral("a %1 takes a number, not a text").arg(tags::type_name(tag.type)));
            return QVariant(value.toString());
        default:
            return fail(QStringLiteral("\"value\" is null, an array or an object: no value for %1")
                            .arg(tags::type_name(tag.type)));
        }
    }
    // A string tag gets the payload untrimmed because its outer spaces are part of the text; for
    // other types they are dropped, so " 21.5 " is read as 21.5.
    return tags::parse_value_text(tag, QString::fromUtf8(tag.type == tags::ValueType::String ? payload : trimmed),
                                  error);
}

}  // namespace krelt::gateway
