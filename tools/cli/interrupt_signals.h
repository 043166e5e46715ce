// SIGINT and SIGTERM as a Qt signal: the handler only writes a byte to a socket pair, and the
// event loop reads it, so that a poll can print its summary before krelt ends.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace krelt_cli {

class InterruptSignals : public QObject
{
    Q_OBJECT
public:
    InterruptSignals();
    ~InterruptSignals() override;
    bool installed() const { return notifier != nullptr; }

signals:
    void interrupted(int signal_number);

private:
    void take_signal();

    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace krelt_cli
