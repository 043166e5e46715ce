// SPDX-License-Identifier: Apache-2.0
#include "tools/common/capture_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <pcap/pcap.h>

namespace krelt::tools {

bool CaptureFile::open(const QString &path, qint64 size_limit, QString *error)
{
    close();
    file_path = path;
    limit_bytes = size_limit;
    error_text.clear();
    dead = pcap_open_dead_with_tstamp_precision(DLT_USER0, snapshot_length, PCAP_TSTAMP_PRECISION_MICRO);
    if (!dead) {
        *error = QStringLiteral("libpcap cannot make a capture of link type DLT_USER0");
        return false;
    }
    if (!start_file(error)) {
        close();
        return false;
    }
    return true;
}

bool CaptureFile::start_file(QString *error)
{
    // Opened by us, not by libpcap: its name "-" would be standard output.
    FILE *file = std::fopen(QFile::encodeName(file_path).constData(), "wb");
    if (!file) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    dumper = pcap_dump_fopen(dead, file);
    if (!dumper) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_path, QString::fromLocal8Bit(pcap_geterr(dead)));
        std::fclose(file);
        return false;
    }
    written_bytes = file_header_size;
    has_packet = false;
    // The file header on disk at once: a capture killed before its first packet still opens.
    if (pcap_dump_flush(dumper) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool CaptureFile::rotate()
{
    pcap_dump_close(dumper);
    dumper = nullptr;
    const QString older = file_path + QStringLiteral(".1");
    QFile::remove(older);
    if (!QFile::rename(file_path, older))
        return fail(QStringLiteral("cannot move %1 to %2").arg(file_path, older));
    QString why;
    if (!start_file(&why))
        return fail(why);
    return true;
}

bool CaptureFile::write(qint64 time_us, const QByteArray &packet, int line_size)
{
    if (!dumper)
        return false;
    const int kept = qMin(int(packet.size()), snapshot_length);
    const qint64 size = packet_header_size + kept;
    // A file holds at least one packet, however large.
    if (limit_bytes > 0 && has_packet && written_bytes + size > limit_bytes && !rotate())
        return false;
    pcap_pkthdr header{};
    header.ts.tv_sec = time_t(time_us / 1000000);
    header.ts.tv_usec = suseconds_t(time_us % 1000000);
    header.caplen = bpf_u_int32(kept);
    header.len = bpf_u_int32(qMax(line_size, int(packet.size())));
    pcap_dump(reinterpret_cast<u_char *>(dumper), &header, reinterpret_cast<const u_char *>(packet.constData()));
    if (pcap_dump_flush(dumper) != 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(file_path, QString::fromLocal8Bit(std::strerror(errno))));
    written_bytes += size;
    has_packet = true;
    return true;
}

bool CaptureFile::fail(const QString &why)
{
    error_text = why;
    if (dumper) {
        pcap_dump_close(dumper);
        dumper = nullptr;
    }
    return false;
}

void CaptureFile::close()
{
    if (dumper) {
        pcap_dump_close(dumper);
        dumper = nullptr;
    }
    if (dead) {
        pcap_close(dead);
        dead = nullptr;
    }
}

}  // namespace krelt::tools
