// SPDX-License-Identifier: Apache-2.0
// krelt scan: which stations on the link answer a short read, on one driver: a station that
// answers gives its reply time, one that refuses the read still answers, a silent one times out.
#pragma once

#include "tools/cli/sequence_run.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace krelt::cli {

enum class StationReply {
    Data,     // a good reply with the register's value
    Refused,  // a reply, but a refusal or one that failed the checks
    None,     // no reply within the timeout
    Failed,   // the request did not get to the line (the link is down, ...)
};

struct StationResult
{
    int station = 0;
    StationReply reply = StationReply::None;
    int status = 0;
    double latency_ms = 0;
    QString problem;  // what went wrong, in words, for Refused and Failed
};

StationReply classify_station_reply(int status, const QString &problem);

struct ScanReport
{
    QList<StationResult> answering;  // Data and Refused, ascending by station
    QList<int> scanned;              // the stations asked so far
    QList<int> failed;               // stations whose request did not get to the line
    QString read_text;               // "R00000"
    int timeout_ms = 0;
    double seconds = 0;
    bool interrupted = false;
};

// "0-255", "1,3,200", "1-3,7".
QString station_list_text(const QList<int> &stations);

QString scan_table(const ScanReport &report);
QJsonObject scan_json(const ScanReport &report);
QString scan_csv(const ScanReport &report);

class ScanRun : public SequenceRun
{
    Q_OBJECT
public:
    using SequenceRun::SequenceRun;

    void interrupt() override;

private:
    void begin() override;
    int step_count() const override { return int(options.scan_stations.size()); }
    void send_step(int index) override;
    void finish() override;
    void take(int station, const Answer &answer);
    Command probe_of(int station) const;

    ScanReport report;
    QElapsedTimer clock;
};

}  // namespace krelt::cli
