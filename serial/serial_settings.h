// SPDX-License-Identifier: Apache-2.0
// The settings of a serial line (device, baud, data bits, parity, stop bits), as krelt-sim, krelt,
// the gateway and tag maps take them from their users, and their names. One type for all of them:
// tag maps read it, the tools set their ports to it.
#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

namespace krelt {

struct SerialSettings
{
    QString device;
    qint32 baud = 9600;
    QSerialPort::DataBits data_bits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
};

std::optional<QSerialPort::DataBits> parse_data_bits(const QString &text);  // 5, 6, 7, 8
std::optional<QSerialPort::Parity> parse_parity(const QString &text);       // none even odd space mark, any case
std::optional<QSerialPort::StopBits> parse_stop_bits(const QString &text);  // 1, 1.5, 2

QString parity_name(QSerialPort::Parity parity);          // "none", "even", "odd", "space", "mark"
QString stop_bits_name(QSerialPort::StopBits stop_bits);  // "1", "1.5", "2"

// "9600 baud, 8 data bits, parity none, 1 stop bits"
QString settings_text(const SerialSettings &settings);

// Bits a character takes on the line: start bit, data bits, parity bit if any, stop bits (1.5 counts
// as 1.5).
double character_bits(QSerialPort::DataBits data_bits, QSerialPort::Parity parity, QSerialPort::StopBits stop_bits);
double character_bits(const SerialSettings &settings);

// For messages that list what a setting takes.
constexpr const char data_bits_choices[] = "5, 6, 7 or 8";
constexpr const char parity_choices[] = "none, even, odd, space or mark";
constexpr const char stop_bits_choices[] = "1, 1.5 or 2";

}  // namespace krelt
