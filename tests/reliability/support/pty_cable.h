// Two linked ptys made by socat: whatever one end writes the other reads, as
// on a serial cable. Killing socat makes both ends vanish at once.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace reltest {

class PtyCable
{
public:
    PtyCable();
    ~PtyCable();

    // Starts socat and waits until both ends exist; false (see error()) if not.
    bool start(int timeout_ms = 10000);
    QString driver_end() const { return dir.path() + QStringLiteral("/driver"); }
    QString peer_end() const { return dir.path() + QStringLiteral("/peer"); }
    QString error() const { return failure; }
    // Kills socat by its process id (callable from any thread).
    void vanish();

private:
    // socat dies with the test process, even when the test crashes.
    class TiedProcess : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };

    QTemporaryDir dir;
    TiedProcess socat;
    qint64 socat_pid = 0;
    QString failure;
};

} // namespace reltest
