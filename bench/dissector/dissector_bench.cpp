// SPDX-License-Identifier: Apache-2.0
// tshark (two passes, as for the pairing) with the project's dissector on three TCP captures of one
// connection, made here, each the same number of bytes from the PLC:
//  - ordinary traffic: reads of R100..R103 and their replies, one frame a segment;
//  - frames that never end: 64 KB from a start character with no end character, in 100-byte
//    segments, one such frame after another;
//  - noise: bytes with no start character, in 100-byte segments.
// Time per byte of each, less the time tshark takes on an empty capture.
//
//   krelt-bench-dissector [KILOBYTES]   (default 512, the bytes from the PLC in each capture)
//
// The last line is the worse of the two against ordinary traffic, against its limit of 2.
#include "tests/capture/tcp_pcap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using krelt::test::TcpPcap;

namespace {

const QByteArray request = "\x02"
                           "014604R0010074"
                           "\x03";
// R100..R103 = 1 2 3 0xFFFF; the sum check 5B worked by hand.
const QByteArray reply = "\x02"
                         "01460000100020003FFFF5B"
                         "\x03";

enum class Kind { Ordinary, Unterminated, Noise, Empty };

// Writes the capture of `kind` with about `bytes` bytes from the PLC; returns those bytes.
qint64 write_capture(const QString &path, Kind kind, qint64 bytes)
{
    TcpPcap file(path);
    file.begin();
    qint64 written = 0, time_us = 0;
    if (kind == Kind::Ordinary) {
        while (written < bytes) {
            file.segment(true, request, time_us += 1000);
            file.segment(false, reply, time_us += 1000);
            written += reply.size();
        }
    } else if (kind != Kind::Empty) {
        constexpr int frame_size = 65536, segment_size = 100;
        file.segment(true, request, time_us += 1000);
        QByteArray frame(frame_size, '7');
        if (kind == Kind::Unterminated)
            frame[0] = '\x02';
        while (written < bytes) {
            for (int at = 0; at < frame.size() && written < bytes; at += segment_size) {
                const QByteArray piece = frame.mid(at, segment_size);
                file.segment(false, piece, time_us += 100);
                written += piece.size();
            }
        }
    } else {
        file.segment(true, request, 0);
    }
    if (!file.close()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return written;
}

// Seconds tshark takes to read `path`, the best of three.
double tshark_seconds(const QString &path)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QProcess tshark;
        tshark.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        tshark.start(QStringLiteral(TSHARK_PATH),
                     {"-X", "lua_script:" DISSECTOR_PATH, "-2", "-r", path, "-T", "fields", "-e", "_ws.col.Info"});
        if (!tshark.waitForFinished(600000) || tshark.exitCode() != 0) {
            std::fprintf(stderr, "tshark failed on %s: %s\n", qPrintable(path),
                         tshark.readAllStandardError().constData());
            std::exit(1);
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 bytes = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 512) * 1024;
    QTemporaryDir dir;
    const double empty =
        tshark_seconds((write_capture(dir.filePath("empty.pcap"), Kind::Empty, 0), dir.filePath("empty.pcap")));
    std::printf("tshark on an empty capture: %.3f s (taken off each figure)\n", empty);
    const struct
    {
        Kind kind;
        const char *name;
    } kinds[] = {{Kind::Ordinary, "ordinary traffic"},
                 {Kind::Unterminated, "64 KB frames never ended, 100-byte segments"},
                 {Kind::Noise, "noise, 100-byte segments"}};
    double per_byte[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("capture%1.pcap").arg(i));
        const qint64 size = write_capture(path, kinds[i].kind, bytes);
        const double seconds = std::max(1e-6, tshark_seconds(path) - empty);
        per_byte[i] = seconds / double(size);
        std::printf("%-46s %8lld bytes  %7.3f s  %8.3f us/byte\n", kinds[i].name, static_cast<long long>(size), seconds,
                    per_byte[i] * 1e6);
    }
    constexpr double limit = 2.0;
    const double worst = std::max(per_byte[1], per_byte[2]) / per_byte[0];
    std::printf("worst per byte against ordinary traffic: %.2f (limit %.0f): ratio to limit %.2f\n", worst, limit,
                worst / limit);
    return worst <= limit ? 0 : 1;
}
