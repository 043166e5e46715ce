// SPDX-License-Identifier: Apache-2.0
// The simulator as the gateway tests drive it: a register file to load, its arguments, a value set
// in it by krelt, and a wait for its polls.
#pragma once

#include "tests/gateway/mqtt_fixtures.h"
#include "tests/support_common/sim_process.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

namespace krelt::test {

inline std::unique_ptr<QTemporaryFile> text_file(const QByteArray &text)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (file->open()) {
        file->write(text);
        file->flush();
    }
    return file;
}

inline QStringList sim_args(quint16 port, const QString &stations, const QTemporaryFile &load)
{
    return {"--tcp",  QStringLiteral("127.0.0.1:%1").arg(port), "--stations", stations, "--load", load.fileName(),
            "--trace"};
}

// A value written into the simulator by krelt on a connection of its own, as another host would.
inline bool set_in_sim(quint16 port, const QString &address, const QString &value)
{
    QProcess krelt;
    krelt.start(QStringLiteral(KRELT_CLI_PATH),
                {"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "write", address, value});
    return krelt.waitForFinished(mqtt_wait_ms) && krelt.exitCode() == 0;
}

// Waits until the simulator has answered `reads` more frames of station 1 than it had at `from`
// bytes of its trace: by then the gateway has read what was there.
inline bool polled(const SimProcess &sim, int from, int reads = 2)
{
    return wait_until([&] { return sim.stderr_text().mid(from).count("tx <STX>01") >= reads; });
}

}  // namespace krelt::test
