// SPDX-License-Identifier: Apache-2.0
// krelt's and krelt-sim's whole command lines, as any script may type them: arguments split at
// NUL bytes. A command line is taken or refused with a reason of one line, never half-read:
// every station taken lies in 0..255, every count is one a frame can carry. An input that names
// a path with a slash, standard input, or anything that exists here is passed over, so no
// argument reaches a file.
#include "fuzz/fuzz_input.h"
#include "protocol/vocabulary.h"
#include "tools/cli/command_line.h"
#include "tools/sim/options.h"

#include <QFileInfo>
#include <QStringList>

using namespace krelt;

FUZZ_QUIET_MESSAGES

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
        if (argument.contains(QLatin1Char('/')) || argument == QLatin1String("-") || argument.size() > 200
            || (!argument.isEmpty() && QFileInfo::exists(argument)))
            return 0;
    }
    if (for_sim)
        sim_command_line(arguments);
    else
        krelt_command_line(arguments);
    return 0;
}
