// SPDX-License-Identifier: Apache-2.0
#include "protocol/address_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace krelt {

std::optional<AddressText> parse_address_text(const QString &text, AddressForm form, AddressFault *fault,
                                              QString *prefix)
{
    static const QRegularExpression shape(QStringLiteral("^([A-Za-z]{1,3})([0-9]{1,6})(?:\\.([0-9]{1,2}))?$"));
    const QRegularExpressionMatch match = shape.match(text);
    const QString letters = match.captured(1);
    if (!match.hasMatch() || (!form.bit_number && match.capturedLength(3))
        || (!form.lower_case && letters != letters.toUpper())) {
        *fault = AddressFault::NotAnAddress;
        return std::nullopt;
    }
    AddressText address;
    address.type = find_register_type(letters.toUpper());
    if (!address.type) {
        *fault = AddressFault::UnknownPrefix;
        if (prefix)
            *prefix = letters.toUpper();
        return std::nullopt;
    }
    address.addr = match.captured(2).toInt();
    address.bit = match.capturedLength(3) ? match.captured(3).toInt() : -1;
    return address;
}

QString address_text(const RegisterType &type, int addr)
{
    const QString prefix = QLatin1String(type.prefix);
    return prefix + address_digits(addr, prefix);
}

QString known_prefixes()
{
    QStringList names;
    for (const RegisterType &row : register_types)
        names << QLatin1String(row.prefix);
    return names.join(QLatin1Char(' '));
}

}  // namespace krelt
