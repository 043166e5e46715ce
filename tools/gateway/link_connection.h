// SPDX-License-Identifier: Apache-2.0
// A gateway link's connection: its DriverHost, with the link (DrvEthernet or DrvSerial) and the
// driver made on it through the plug-in's create_drvlib with no retries of its own (the poll
// spends the link's retries on reads; a write is never sent again). A TCP link that drops is
// connected again, a serial device that goes away is opened again, after a pause that grows from
// 250 ms to 8 s, said once per outage.
#pragma once

#include "framework/drvlib_entry.h"
#include "tags/tag_map.h"
#include "tools/common/driver_host.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace krelt::gateway {

class LinkConnection : public QObject
{
    Q_OBJECT
public:
    // In the thread it runs in: its timers and link live there.
    LinkConnection(const tags::Link &link, CreateDrvlibFunction create_drvlib, QObject *parent);

    // Opens the link, and keeps opening it again while it is down, until stop().
    void open();
    void stop();
    bool is_up() const { return up; }
    tools::DriverHost &host() { return *driver_host; }
    // Whether the link went down under an answer: dropped() and failed() follow when it did.
    void check();

signals:
    // The link is up with its driver; `again`: after an outage.
    void came_up(bool again);
    // A link that was up went down; failed() follows.
    void dropped();
    // An attempt failed or the link went down (`why`): `first` of an outage.
    void failed(const QString &why, bool first);

private:
    void reopen();
    void opened();
    void open_failed(const QString &why);
    void say(const QString &line) const;

    const tags::Link &link;
    CreateDrvlibFunction create_drvlib;
    std::unique_ptr<tools::DriverHost> driver_host;
    QTimer reopen_timer{this};
    QTimer connect_timeout{this};
    int reopen_delay_ms;
    bool up = false;
    bool ever_up = false;
    bool said_down = false;
    bool stopping = false;
};

}  // namespace krelt::gateway
