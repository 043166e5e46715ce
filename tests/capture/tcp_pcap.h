// SPDX-License-Identifier: Apache-2.0
// A pcap file of one TCP connection between a host (127.0.0.1:40000) and a PLC (127.0.0.2:5020),
// laid out here header by header (IPv4 without options, TCP without options, no link layer), each
// segment with its bytes as given. Sequence numbers run on, so tshark puts the segments together
// as it would a live capture; checksums are left 0, which tshark does not check by default.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace krelt::test {

class TcpPcap
{
public:
    static constexpr quint16 plc_port = 5020;

    explicit TcpPcap(const QString &path) : file(path) { ok = file.open(QIODevice::WriteOnly); }

    bool is_open() const { return ok; }

    // Writes the file header; the handshake is left out (tshark reads a stream begun unseen).
    void begin()
    {
        QByteArray header;
        put32(header, 0xa1b2c3d4);
        put16(header, 2);
        put16(header, 4);
        put32(header, 0);
        put32(header, 0);
        put32(header, 262144);
        put32(header, 101);  // LINKTYPE_RAW: IPv4 from the first byte
        ok = ok && file.write(header) == header.size();
    }

    // One segment, `to_plc` from the host, else from the PLC, `time_us` after the first.
    void segment(bool to_plc, const QByteArray &bytes, qint64 time_us)
    {
        QByteArray ip;
        const int total = 20 + 20 + int(bytes.size());
        put8(ip, 0x45);
        put8(ip, 0);
        put16be(ip, quint16(total));
        put16be(ip, 0);
        put16be(ip, 0x4000);
        put8(ip, 64);
        put8(ip, 6);
        put16be(ip, 0);
        const quint32 host = 0x7f000001, plc = 0x7f000002;
        put32be(ip, to_plc ? host : plc);
        put32be(ip, to_plc ? plc : host);
        put16be(ip, to_plc ? host_port : plc_port);
        put16be(ip, to_plc ? plc_port : host_port);
        put32be(ip, to_plc ? host_seq : plc_seq);
        put32be(ip, to_plc ? plc_seq : host_seq);
        put8(ip, 0x50);
        put8(ip, 0x18);  // PSH, ACK
        put16be(ip, 65535);
        put16be(ip, 0);
        put16be(ip, 0);
        ip += bytes;
        (to_plc ? host_seq : plc_seq) += quint32(bytes.size());
        QByteArray record;
        const qint64 at = start_us + time_us;
        put32(record, quint32(at / 1000000));
        put32(record, quint32(at % 1000000));
        put32(record, quint32(ip.size()));
        put32(record, quint32(ip.size()));
        ok = ok && file.write(record + ip) == record.size() + ip.size();
    }

    bool close()
    {
        file.close();
        return ok;
    }

private:
    static void put8(QByteArray &out, quint8 v) { out.append(char(v)); }
    static void put16(QByteArray &out, quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); }
    static void put32(QByteArray &out, quint32 v)
    {
        put16(out, quint16(v & 0xffff));
        put16(out, quint16(v >> 16));
    }
    static void put16be(QByteArray &out, quint16 v) { out.append(char(v >> 8)).append(char(v & 0xff)); }
    static void put32be(QByteArray &out, quint32 v)
    {
        put16be(out, quint16(v >> 16));
        put16be(out, quint16(v & 0xffff));
    }

    static constexpr quint16 host_port = 40000;
    static constexpr qint64 start_us = 1798640000LL * 1000000;
    QFile file;
    bool ok = false;
    quint32 host_seq = 1000, plc_seq = 5000;
};

}  // namespace krelt::test
