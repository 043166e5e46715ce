// SPDX-License-Identifier: Apache-2.0
// A pcap file of packets of link-layer type DLT_USER0, written with libpcap, each packet flushed to
// the file as it is written, so that a process killed at any moment leaves a file that opens. With
// a size limit the file is moved to FILE.1 (replacing an older one) when the next packet would take
// it past the limit, and a new FILE begins.
//
// A regular file is locked (flock) while it is written, and one another program holds is refused.
// A FIFO or a character device may be written too (no size limit then); a FIFO nobody reads is
// refused as it is opened, never waited on. A write that fails cuts a regular file back to its
// last whole packet and stops the capture.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

struct pcap;
struct pcap_dumper;

namespace krelt::tools {

class CaptureFile
{
public:
    // The longest packet kept whole; a longer one is cut, its length on the line kept.
    static constexpr int snapshot_length = 262144;
    // The bytes a pcap file takes before its first packet, and before each packet's bytes.
    static constexpr int file_header_size = 24;
    static constexpr int packet_header_size = 16;

    CaptureFile() = default;
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;
    ~CaptureFile() { close(); }

    // `size_limit` in bytes, 0 for none. False with the reason in `error`.
    bool open(const QString &path, qint64 size_limit, QString *error);
    bool is_open() const { return dumper != nullptr; }
    // One packet at `time_us` (microseconds since the epoch) whose line length was `line_size`
    // (at least packet.size()). False when the file can no longer be written: the capture then
    // stops, and error() says why.
    bool write(qint64 time_us, const QByteArray &packet, int line_size);
    void close();
    QString error() const { return error_text; }
    QString path() const { return file_path; }

private:
    bool start_file(QString *error);
    bool rotate();
    bool fail(const QString &why);

    QString file_path;
    qint64 limit_bytes = 0;
    qint64 written_bytes = 0;  // bytes in the current file
    bool has_packet = false;
    bool regular = true;  // a regular file, locked and cut back on failure; else a FIFO or a device
    pcap *dead = nullptr;
    pcap_dumper *dumper = nullptr;
    QString error_text;
};

}  // namespace krelt::tools
