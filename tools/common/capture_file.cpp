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
    path_ = path;
    size_limit_ = size_limit;
    error_.clear();
    dead_ = pcap_open_dead_with_tstamp_precision(DLT_USER0, snapshot_length, PCAP_TSTAMP_PRECISION_MICRO);
    if (!dead_) {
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
    FILE *file = std::fopen(QFile::encodeName(path_).constData(), "wb");
    if (!file) {
        *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    dumper_ = pcap_dump_fopen(dead_, file);
    if (!dumper_) {
        *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(pcap_geterr(dead_)));
        std::fclose(file);
        return false;
    }
    written_ = file_header_size;
    has_packet_ = false;
    // The file header on disk at once: a capture killed before its first packet still opens.
    if (pcap_dump_flush(dumper_) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool CaptureFile::rotate()
{
    pcap_dump_close(dumper_);
    dumper_ = nullptr;
    const QString older = path_ + QStringLiteral(".1");
    QFile::remove(older);
    if (!QFile::rename(path_, older))
        return fail(QStringLiteral("cannot move %1 to %2").arg(path_, older));
    QString why;
    if (!start_file(&why))
        return fail(why);
    return true;
}

bool CaptureFile::write(qint64 time_us, const QByteArray &packet, int line_size)
{
    if (!dumper_)
        return false;
    const int kept = qMin(int(packet.size()), snapshot_length);
    const qint64 size = packet_header_size + kept;
    // A file holds at least one packet, however large.
    if (size_limit_ > 0 && has_packet_ && written_ + size > size_limit_ && !rotate())
        return false;
    pcap_pkthdr header{};
    header.ts.tv_sec = time_t(time_us / 1000000);
    header.ts.tv_usec = suseconds_t(time_us % 1000000);
    header.caplen = bpf_u_int32(kept);
    header.len = bpf_u_int32(qMax(line_size, int(packet.size())));
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &header, reinterpret_cast<const u_char *>(packet.constData()));
    if (pcap_dump_flush(dumper_) != 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
    written_ += size;
    has_packet_ = true;
    return true;
}

bool CaptureFile::fail(const QString &why)
{
    error_ = why;
    if (dumper_) {
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
    }
    return false;
}

void CaptureFile::close()
{
    if (dumper_) {
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
    }
    if (dead_) {
        pcap_close(dead_);
        dead_ = nullptr;
    }
}

} // namespace krelt::tools
