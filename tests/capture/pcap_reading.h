// SPDX-License-Identifier: Apache-2.0
// The packets of a pcap file as libpcap reads them, for tests that check what our tools wrote.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>
#include <pcap/pcap.h>

namespace krelt::test {

struct PcapPacket
{
    qint64 time_us = 0;
    QByteArray data;    // the bytes kept
    int line_size = 0;  // the packet's length on the line
};

struct PcapFile
{
    int link_type = -1;
    QList<PcapPacket> packets;
};

inline std::optional<PcapFile> read_pcap(const QString &path, QString *error)
{
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_t *pcap = pcap_open_offline_with_tstamp_precision(QFile::encodeName(path).constData(),
                                                           PCAP_TSTAMP_PRECISION_MICRO, message);
    if (!pcap) {
        *error = QString::fromLocal8Bit(message);
        return std::nullopt;
    }
    PcapFile file;
    file.link_type = pcap_datalink(pcap);
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    int got = 0;
    while ((got = pcap_next_ex(pcap, &header, &bytes)) == 1) {
        PcapPacket packet;
        packet.time_us = qint64(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        packet.data = QByteArray(reinterpret_cast<const char *>(bytes), int(header->caplen));
        packet.line_size = int(header->len);
        file.packets.append(packet);
    }
    if (got != PCAP_ERROR_BREAK) {  // -2: the end of the file; -1: a packet cut short
        *error = QString::fromLocal8Bit(pcap_geterr(pcap));
        pcap_close(pcap);
        return std::nullopt;
    }
    pcap_close(pcap);
    return file;
}

}  // namespace krelt::test
