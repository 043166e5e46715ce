// SPDX-License-Identifier: Apache-2.0
#include "serial/serial_settings.h"

#include <array>
#include <utility>

namespace krelt {

namespace {

// Translates serial line settings between text and QSerialPort's enum values, and computes how
// many bit times one character takes on the line. Each table serves both directions: parsing
// searches it by text, naming by value, so a row added here is both accepted and printed. Text
// that matches nothing gives no value, and an enum value outside the tables gives an empty string.
constexpr std::array<std::pair<QSerialPort::Parity, const char *>, 5> parities{{
    {QSerialPort::NoParity, "none"},
    {QSerialPort::EvenParity, "even"},
    {QSerialPort::OddParity, "odd"},
    {QSerialPort::SpaceParity, "space"},
    {QSerialPort::MarkParity, "mark"},
}};

constexpr std::array<std::pair<QSerialPort::StopBits, const char *>, 3> stop_bits_texts{{
    {QSerialPort::OneStop, "1"},
    {QSerialPort::OneAndHalfStop, "1.5"},
    {QSerialPort::TwoStop, "2"},
}};

}  // namespace

std::optional<QSerialPort::DataBits> parse_data_bits(const QString &text)
{
    bool ok = false;
    const int bits = text.toInt(&ok, 10);
    // Empty or non-numeric text clears ok. The range matches the values of Data5 to Data8, which
    // keeps the cast below valid.
    if (!ok || bits < 5 || bits > 8)
        return std::nullopt;
    return QSerialPort::DataBits(bits);
}

std::optional<QSerialPort::Parity> parse_parity(const QString &text)
{
    for (const auto &[parity, name] : parities) {
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return parity;
    }
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> parse_stop_bits(const QString &text)
{
    for (const auto &[stop_bits, name] : stop_bits_texts) {
        // Compared exactly, unlike parity: "1.5" matches, "1.0" does not.
        if (text == QLatin1String(name))
            return stop_bits;
    }
    return std::nullopt;
}

QString parity_name(QSerialPort::Parity parity)
{
    for (const auto &[value, name] : parities) {
        if (value == parity)
            return QLatin1String(name);
    }
    return QString();
}

QString stop_bits_name(QSerialPort::StopBits stop_bits)
{
    for (const auto &[value, name] : stop_bits_texts) {
        if (value == stop_bits)
            return QLatin1String(name);
    }
    return QString();
}

double character_bits(QSerialPort::DataBits data_bits, QSerialPort::Parity parity, QSerialPort::StopBits stop_bits)
{
    const double parity_bits = parity == QSerialPort::NoParity ? 0 : 1;
    const double stop = stop_bits == QSerialPort::TwoStop ? 2 : stop_bits == QSerialPort::OneAndHalfStop ? 1.5 : 1;
    // The leading 1 is the start bit: 8 data bits, no parity and one stop bit make 10; 7, even and
    // two make 11. One and a half stop bits need the fraction.
    return 1 + int(data_bits) + parity_bits + stop;
}

double character_bits(const SerialSettings &settings)
{
    return character_bits(settings.data_bits, settings.parity, settings.stop_bits);
}

QString settings_text(const SerialSettings &settings)
{
    return QStringLiteral("%1 baud, %2 data bits, parity %3, %4 stop bits")
        .arg(settings.baud)
        .arg(int(settings.data_bits))
        .arg(parity_name(settings.parity), stop_bits_name(settings.stop_bits));
}

}  // namespace krelt
