// krelt as a host: owns the link and the driver, sends the commands through
// the driver's request signals and takes the answers from SigResponse.
#pragma once

#include "framework/drvlib_entry.h"
#include "tools/cli/answer_format.h"
#include "tools/cli/command_line.h"
#include "tools/cli/poll_summary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace krelt_cli {

enum ExitCode { ExitOk = 0, ExitRequestFailed = 1, ExitUsage = 2, ExitNoLink = 3, ExitNoAnswer = 4 };

class HostSession : public QObject
{
    Q_OBJECT
public:
    explicit HostSession(const Options &options);
    ~HostSession() override;

    // Loads the plug-in, opens the link, creates the driver and connects to it.
    bool open(QString *error);
    // Runs the commands (or the polls) and then ends the event loop with the exit code.
    void start();

signals:
    // Connected by signature text to the driver's request signals, as a SCADA host does.
    void request_read(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                      int data_bits, int type_count);
    void request_write(QString unit_name, QString link_name, int station_no, QString type, int addr, QByteArray ba,
                       int len, int data_bits, int type_count);
    void request_mixed(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);

private slots:
    void on_response(QString answered_unit, QString answered_link, QByteArray ba, int status);
    void send_request();
    void on_no_answer();

private:
    void take_answer(const Answer &answer);
    void take_poll(const Answer &answer);
    void finish(int exit_code);
    int no_answer_ms() const;

    Options options;
    QString link_name;
    QStringList units;  // the host's unit list; the driver reads it through listed_units
    // Declared before the driver, so the driver goes first and the links outlive it.
    std::unique_ptr<DrvEthernet> ethernet;
    std::unique_ptr<DrvSerial> serial;
    std::unique_ptr<DrvInterface> driver;

    int command_index = 0;
    int polls_done = 0;
    bool awaiting_answer = false;
    QElapsedTimer request_clock;
    QElapsedTimer poll_clock;
    QTimer no_answer_timer;
    PollSummary summary;
};

} // namespace krelt_cli
