// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/dissector_export.h"

#include <QLocale>

namespace krelt::cli {

namespace {

// A Lua string literal of `text` (UTF-8); bytes outside printable ASCII as decimal escapes.
QString lua_string(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += QStringLiteral("\\") + QLatin1Char(c);
        else if (byte >= 0x20 && byte < 0x7f)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\%1").arg(byte, 3, 10, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

QString lua_number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString endpoint_of(const krelt::tags::Link &link)
{
    if (link.tcp)
        return QStringLiteral("%1:%2").arg(link.tcp->host).arg(link.tcp->port);
    return link.serial ? link.serial->device : QString();
}

}  // namespace

QString dissector_table_text(const krelt::tags::TagMap &map)
{
    using namespace krelt::tags;
    QString text = QStringLiteral("-- The tags of %1 for the krelt Wireshark dissector, made by\n"
                                  "-- krelt --tags %1 export-dissector. Name this file in the preference\n"
                                  "-- krelt.tag_table (Edit > Preferences > Protocols > KRELT, or tshark -o).\n"
                                  "return {\n")
                       .arg(map.file);
    for (const Link &link : map.links) {
        for (const Station &station : link.stations) {
            for (const Tag &tag : station.tags) {
                text += QStringLiteral("  { link = %1, endpoint = %2, station = %3, name = %4, prefix = %5, "
                                       "address = %6, points = %7, bit = %8, type = %9, ")
                            .arg(lua_string(link.name), lua_string(endpoint_of(link)))
                            .arg(station.number)
                            .arg(lua_string(station.name + QLatin1Char('/') + tag.name), lua_string(tag.where.prefix()))
                            .arg(tag.where.addr)
                            .arg(tag.where.points)
                            .arg(tag.where.bit)
                            .arg(lua_string(type_name(tag.type)));
                text +=
                    QStringLiteral("word_order = %1, byte_order = %2, length = %3, scale = %4, offset = %5, "
                                   "unit = %6 },\n")
                        .arg(lua_string(word_order_name(tag.word_order)), lua_string(byte_order_name(tag.byte_order)))
                        .arg(tag.length)
                        .arg(lua_number(tag.scale), lua_number(tag.offset), lua_string(tag.unit));
            }
        }
    }
    return text + QStringLiteral("}\n");
}

}  // namespace krelt::cli
