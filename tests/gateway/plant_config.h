// SPDX-License-Identifier: Apache-2.0
// The plant of the gateway's tests: one krelt-sim station "boiler" holding a tag of every type,
// with the registers it starts with, and the config text that points a gateway at a simulator and
// a broker.
//
// The start values and what they read as, worked by hand:
//   DRC200 0x41AC0000            float32: sign 0, exponent 0x83 (2^4), 1.34375 * 16   = 21.5
//   R100   0xFF38 (-200)         int16 * 0.1 - 5                                     = -25
//   R110   0x0001, R111 0x0002   uint32, high-first: 0x0001_0002                     = 65538
//   R112   0xFFFE, R113 0xFFFF   int32, low-first: 0xFFFF_FFFE                       = -2
//   R114   0xFFFF                uint16                                              = 65535
//   X3     1                     bool                                                = true
//   Y5     0                     bool                                                = false
//   R120   0x0008                bit 3                                               = true
//   R300.. 0x4142 0x4344 0x4500  string of 8, high byte first, NULs ending it        = "ABCDE"
//   D10    0x1234                bcd16                                               = 1234
//   R130   0x5678, R131 0x1234   bcd32, low-first                                    = 12345678
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt::test {

inline QByteArray boiler_registers()
{
    return "1 DRC200 0x41AC0000\n"
           "1 R100 0xFF38\n"
           "1 R110 0x0001 0x0002 0xFFFE 0xFFFF 0xFFFF\n"
           "1 X3 1\n"
           "1 Y5 0\n"
           "1 R120 0x0008\n"
           "1 R300 0x4142 0x4344 0x4500 0\n"
           "1 D10 0x1234\n"
           "1 R130 0x5678 0x1234\n";
}

inline QByteArray boiler_tags()
{
    return "          - {name: temperature, address: DRC200, type: float32, unit: \"°C\"}\n"
           "          - {name: level, address: R100, type: int16, scale: 0.1, offset: -5, unit: \"%\", access: "
           "read-write}\n"
           "          - {name: runtime, address: R110, type: uint32, word_order: high-first}\n"
           "          - {name: offset, address: R112, type: int32}\n"
           "          - {name: count, address: R114, type: uint16, access: read-write}\n"
           "          - {name: running, address: X3, type: bool}\n"
           "          - {name: burner_on, address: Y5, type: bool, access: read-write}\n"
           "          - {name: alarm, address: R120.3, type: bool}\n"
           "          - {name: recipe, address: R300, type: string, length: 8, access: read-write}\n"
           "          - {name: setpoint, address: D10, type: bcd16, access: read-write}\n"
           "          - {name: total, address: R130, type: bcd32}\n";
}

struct PlantOptions
{
    QString client_id = QStringLiteral("gw-test");
    QString prefix = QStringLiteral("plant");
    int period_ms = 200;
    int timeout_ms = 300;
    int retries = 0;
    QByteArray extra_stations;  // more "      - station: ..." entries of the link
    QByteArray extra_mqtt;      // more "  key: value" lines of the mqtt: section
    QByteArray tags = boiler_tags();
    QString serial_device;  // the link on this serial device at 115200 baud, not on TCP
};

inline QByteArray plant_config(quint16 sim_port, const QString &broker_url, const PlantOptions &o = {})
{
    QByteArray out;
    out += "groups:\n  fast: " + QByteArray::number(o.period_ms) + "\n";
    out += "links:\n  - name: line1\n";
    if (o.serial_device.isEmpty())
        out += "    tcp: 127.0.0.1:" + QByteArray::number(sim_port) + "\n";
    else
        out += "    serial: " + o.serial_device.toUtf8() + "\n    baud: 115200\n";
    out += "    timeout_ms: " + QByteArray::number(o.timeout_ms) + "\n    retries: " + QByteArray::number(o.retries)
           + "\n";
    out += "    stations:\n      - station: 1\n        name: boiler\n        tags:\n" + o.tags;
    out += o.extra_stations;
    out += "mqtt:\n  url: " + broker_url.toUtf8() + "\n  client_id: " + o.client_id.toUtf8()
           + "\n  prefix: " + o.prefix.toUtf8() + "\n  stats_s: 1\n" + o.extra_mqtt;
    return out;
}

}  // namespace krelt::test
