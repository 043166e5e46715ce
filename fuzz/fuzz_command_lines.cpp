// SPDX-License-Identifier: Apache-2.0
// krelt's and krelt-sim's whole command lines, as any script may type them: arguments split at
// NUL bytes. A command line is taken or refused with a reason of one line, never half-read:
// every station taken lies in 0..255, every count is one a frame can carry. The fuzzer runs in
// an empty folder and names no path with a slash, so no argument reaches a file.
#include "fuzz/fuzz_input.h"
#include "protocol/vocabulary.h"
#include "tools/cli/command_line.h"
#include "tools/sim/options.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

using namespace krelt;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QTemporaryDir empty;
    QDir::setCurrent(empty.path());
    return 0;
}

namespace {

void krelt_command_line(const QStringList &arguments)
{
    QString error;
    const std::optional<cli::Options> options = cli::parse_command_line(arguments, &error);
    if (!options) {
        fuzz::expect(!error.isEmpty() && !error.contains(QLatin1Char('\n')));
        return;
    }
    fuzz::expect(is_station(options->station) && options->attempts() >= 1);
    for (int station : options->scan_stations)
        fuzz::expect(is_station(station));
    for (const cli::Command &command : options->commands)
        fuzz::expect(is_station(options->station_of(command)));
}

void sim_command_line(const QStringList &arguments)
{
    QString error;
    const std::optional<sim::Options> options = sim::parse_options(arguments, &error);
    if (!options) {
        fuzz::expect(!error.isEmpty() && !error.contains(QLatin1Char('\n')));
        return;
    }
    for (int station : options->stations)
        fuzz::expect(is_station(station));
    fuzz::expect(options->fault_rate >= 0 && options->fault_rate <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool for_sim = data[0] & 1;
    QStringList arguments =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1)).split(QLatin1Char('\0'));
    // Nothing that could name a file outside the empty folder, nor standard input.
    for (const QString &argument : arguments) {
        if (argument.contains(QLatin1Char('/')) || argument == QLatin1String("-") || argument.size() > 200)
            return 0;
    }
    if (for_sim)
        sim_command_line(arguments);
    else
        krelt_command_line(arguments);
    return 0;
}
