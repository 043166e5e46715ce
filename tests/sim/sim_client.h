// SPDX-License-Identifier: Apache-2.0
// A raw TCP client of krelt-sim for the tests of this area.
#pragma once

#include "tests/support_common/frames.h"
#include "tests/support_common/reply_collector.h"
#include "tests/support_common/sim_process.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

namespace krelt::test {

constexpr int reply_wait_ms = 20000;  // generous: a loaded CI machine

// Starts krelt-sim with a command line it must refuse: exit code 2, nothing on
// standard output, one "krelt-sim: " message on standard error.
inline void expect_refused_command_line(const QStringList &args)
{
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), args);
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(sim.readAllStandardError().startsWith("krelt-sim: "));
}

inline std::unique_ptr<QTcpSocket> connect_to(const SimProcess &sim)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(sim.host(), sim.port());
    if (!socket->waitForConnected(reply_wait_ms))
        return nullptr;
    return socket;
}

// Writes `frame` and collects `expected` bytes (or what came within the wait).
inline QByteArray exchange(QTcpSocket &socket, const QByteArray &frame, int expected)
{
    socket.write(frame);
    socket.waitForBytesWritten(reply_wait_ms);
    return read_bytes(socket, expected, reply_wait_ms);
}

// A load file holding `lines`, alive as long as the returned object.
inline std::unique_ptr<QTemporaryFile> load_file(const QByteArray &lines)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open())
        return nullptr;
    file->write(lines);
    file->flush();
    return file;
}

}  // namespace krelt::test
