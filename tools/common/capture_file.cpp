// SPDX-License-Identifier: Apache-2.0
#include "tools/common/capture_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

QString system_error(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

}  // namespace

bool CaptureFile::start_file(QString *error)
{
    const auto refuse = [&](const QString &why, int fd) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_path, why);
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    // Opened by us, not by libpcap (its name "-" would be standard output), and without blocking:
    // a FIFO that nobody reads is refused at once instead of waited on for ever. Not truncated
    // before it is locked, so that a file another tool is writing is left whole.
    const int fd = ::open(QFile::encodeName(file_path).constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return refuse(errno == ENXIO ? QStringLiteral("a FIFO with no reader") : system_error(errno), -1);
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return refuse(system_error(errno), fd);
    regular = S_ISREG(status.st_mode);
    if (!regular && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode))
        return refuse(QStringLiteral("neither a regular file nor a FIFO nor a character device"), fd);
    if (!regular && limit_bytes > 0)
        return refuse(QStringLiteral("not a regular file, which --capture-size cannot move aside"), fd);
    if (regular) {
        // Two writers of one file would interleave their packets into nonsense.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return refuse(errno == EWOULDBLOCK ? QStringLiteral("another program is writing it (it is locked)")
                                               : system_error(errno),
                          fd);
        if (::ftruncate(fd, 0) != 0)
            return refuse(system_error(errno), fd);
    }
    // Writes wait for a FIFO's reader as they wait for a disk.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = ::fdopen(fd, "wb");
    if (!file)
        return refuse(system_error(errno), fd);
    // Unbuffered: what a failed write leaves is on the file, where it is cut off, not in a buffer
    // that closing would write after it.
    std::setvbuf(file, nullptr, _IONBF, 0);
    dumper = pcap_dump_fopen(dead, file);
    if (!dumper) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_path, QString::fromLocal8Bit(pcap_geterr(dead)));
        std::fclose(file);
        return false;
    }
    written_bytes = file_header_size;
    has_packet = false;
    // The file header on disk at once: a capture killed before its first packet still opens.
    if (pcap_dump_flush(dumper) != 0 || std::ferror(file)) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_path, system_error(errno));
        pcap_dump_close(dumper);
        dumper = nullptr;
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
    errno = 0;
    pcap_dump(reinterpret_cast<u_char *>(dumper), &header, reinterpret_cast<const u_char *>(packet.constData()));
    if (pcap_dump_flush(dumper) != 0 || std::ferror(pcap_dump_file(dumper))) {
        const int why = errno;
        // The file ends with its last whole packet, so that it still opens.
        QString left;
        if (regular && ::ftruncate(::fileno(pcap_dump_file(dumper)), written_bytes) != 0)
            left = QStringLiteral(" (and it could not be cut back to its last whole packet)");
        return fail(QStringLiteral("cannot write %1: %2%3").arg(file_path, system_error(why), left));
    }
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
