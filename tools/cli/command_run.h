// SPDX-License-Identifier: Apache-2.0
// The commands of the command line, one after another on the same driver, stopping at the first
// failure; with --verify each write is read back and compared.
#pragma once

#include "tools/cli/sequence_run.h"

namespace krelt::cli {

class CommandRun : public SequenceRun
{
    Q_OBJECT
public:
    using SequenceRun::SequenceRun;

    void interrupt() override;

private:
    int step_count() const override { return int(options.commands.size()); }
    void send_step(int index) override;
    void finish() override;
    void take_answer(const Command &command, const Answer &answer);
    void take_read_back(const Command &write, const Answer &written, const Command &read_back, const Answer &answer);
    void print_answer(const Command &command, const Answer &answer);

    int points_differing = 0;
};

// The points where what a write sent and what reading it back gave differ:
// "R00101 on station 1: wrote 0x0002, read back 0x0009".
QStringList write_differences(const Command &write, const QByteArray &read_back_data, int station);

}  // namespace krelt::cli
