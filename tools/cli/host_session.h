// SPDX-License-Identifier: Apache-2.0
// krelt as a host: owns the link and the driver, sends each request through the driver's request
// signals and takes its answer from SigResponse. One request at a time, as the driver serves them.
#pragma once

#include "framework/drvlib_entry.h"
#include "tools/cli/answer_format.h"
#include "tools/cli/command_line.h"
#include "tools/cli/exit_codes.h"
#include "tools/common/interrupt_signals.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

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
    void forget_answer();  // an answer still to come goes nowhere (the run was interrupted)

    // The driver never touches its link: when a TCP connection drops or a serial line is lost,
    // the host connects or opens it again.
    bool link_up() const;
    // What became of a link that is not up: "127.0.0.1:5020 closed the connection".
    QString link_down_text() const;
    // A count the driver keeps on its object ("late_replies", "shifts_suspected"); 0 before any.
    int driver_count(const char *name) const;
    bool restore_link(QString *error);

signals:
    // Connected by signature text to the driver's request signals, as a SCADA host does.
    void request_read(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                      int data_bits, int type_count);
    void request_write(QString unit_name, QString link_name, int station_no, QString type, int addr, QByteArray ba,
                       int len, int data_bits, int type_count);
    void request_mixed(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);

private slots:
    void on_response(QString answered_unit, QString answered_link, QByteArray ba, int status);
    void on_no_answer();

private:
    int no_answer_ms() const;
    void answer_unsent(const QString &problem);

    Options options;
    const krelt::tools::InterruptSignals *interrupts;
    bool connect_interrupted = false;
    QString link_name;
    QStringList units;  // the host's unit list; the driver reads it through listed_units
    // Declared before the driver, so the driver goes first and the links outlive it.
    std::unique_ptr<DrvEthernet> ethernet;
    std::unique_ptr<DrvSerial> serial;
    std::unique_ptr<DrvInterface> driver;

    QString pending_text;  // the command awaiting its answer, for the no-answer message
    AnswerHandler pending;
    QElapsedTimer request_clock;
    QTimer no_answer_timer;
};

}  // namespace krelt::cli
