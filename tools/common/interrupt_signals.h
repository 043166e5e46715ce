// SPDX-License-Identifier: Apache-2.0
// SIGINT and SIGTERM (and whichever others a program names) as a Qt signal: the handler only
// writes a byte to a socket pair, the only safe way out of a handler, and the event loop reads it.
// krelt prints a poll's summary before it ends; krelt-sim stops cleanly.
#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <csignal>

#include <memory>

namespace krelt::tools {

// One at a time in a program: the handler writes to the one socket pair.
class InterruptSignals : public QObject
{
    Q_OBJECT
public:
    explicit InterruptSignals(const QList<int> &signal_numbers = {SIGINT, SIGTERM});
    ~InterruptSignals() override;
    bool installed() const { return notifier != nullptr; }
    // The end the event loop reads: readable from the moment a signal came until the loop takes
    // it. A driver given it as its "stop_descriptor" ends a request under way at its next wait.
    int descriptor() const;
    // A signal came that the event loop has not taken yet.
    bool pending() const;

signals:
    void interrupted(int signal_number);

private:
    void take_signal();

    std::unique_ptr<QSocketNotifier> notifier;
    QList<int> handled;
};

}  // namespace krelt::tools
