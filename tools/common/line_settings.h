// SPDX-License-Identifier: Apache-2.0
// The serial line settings a user gives krelt-sim and krelt, and their names.
#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

namespace krelt::tools {

std::optional<QSerialPort::DataBits> parse_data_bits(const QString &text);  // 5, 6, 7, 8
std::optional<QSerialPort::Parity> parse_parity(const QString &text);       // none even odd space mark, any case
std::optional<QSerialPort::StopBits> parse_stop_bits(const QString &text);  // 1, 1.5, 2

QString parity_name(QSerialPort::Parity parity);          // "none", "even", "odd", "space", "mark"
QString stop_bits_name(QSerialPort::StopBits stop_bits);  // "1", "1.5", "2"

// Bits a character takes on the line: start bit, data bits, parity bit if any, stop bits (1.5 counts
// as 1.5).
double character_bits(QSerialPort::DataBits data_bits, QSerialPort::Parity parity, QSerialPort::StopBits stop_bits);

// For messages that list what a setting takes.
constexpr const char data_bits_choices[] = "5, 6, 7 or 8";
constexpr const char parity_choices[] = "none, even, odd, space or mark";
constexpr const char stop_bits_choices[] = "1, 1.5 or 2";

}  // namespace krelt::tools
