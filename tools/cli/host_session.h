// SPDX-License-Identifier: Apache-2.0
// krelt as a host: its DriverHost (the link and the driver), the command line's requests sent
// through it one at a time, and what went wrong in krelt's words.
#pragma once

#include "framework/drvlib_entry.h"
#include "tools/cli/answer_format.h"
#include "tools/cli/command_line.h"
#include "tools/cli/exit_codes.h"
#include "tools/common/driver_host.h"
#include "tools/common/interrupt_signals.h"

#include <QObject>

#include <functional>
#include <memory>

namespace krelt::cli {

class HostSession : public QObject
{
    Q_OBJECT
public:
    using AnswerHandler = std::function<void(const Answer &)>;

    // `interrupts` may end a connect that is under way.
    explicit HostSession(const Options &options, const krelt::tools::InterruptSignals *interrupts = nullptr);
    ~HostSession() override;

    // Loads the plug-in, opens the link, creates the driver and connects to it.
    bool open(QString *error);
    bool interrupted() const { return connect_interrupted; }  // open() or restore_link() ended by a signal
    const krelt::tools::InterruptSignals *interrupt_signals() const { return interrupts; }

    // Sends one request; `handler` gets its answer. The driver answers every request, so a
    // missing answer is a fault of the driver: it ends krelt with ExitNoAnswer.
    void send(const Command &command, AnswerHandler handler);
    // A request as the driver takes it; `name` gives the words for it in the no-answer message
    // ("read R00100 2"), made only when that message is printed.
    void send(const krelt::tools::DriverRequest &request, std::function<QString()> name, AnswerHandler handler);
    void forget_answer();  // an answer still to come goes nowhere (the run was interrupted)

    // The driver never touches its link: when a TCP connection drops or a serial line is lost,
    // the host connects or opens it again.
    bool link_up() const;
    // What became of a link that is not up: "127.0.0.1:5020 closed the connection".
    QString link_down_text() const;
    // A count the driver keeps on its object ("late_replies", "shifts_suspected"); 0 before any.
    int driver_count(const char *name) const;
    bool restore_link(QString *error);

private:
    int no_answer_ms() const;
    void on_no_answer();
    void answered(const krelt::tools::DriverAnswer &answer);
    void answer_unsent(const QString &problem);

    Options options;
    const krelt::tools::InterruptSignals *interrupts;
    bool connect_interrupted = false;
    std::unique_ptr<krelt::tools::DriverHost> host;

    std::function<QString()> pending_name;  // of the request awaiting its answer, for the no-answer message
    AnswerHandler pending;
};

}  // namespace krelt::cli
