// SPDX-License-Identifier: Apache-2.0
// Many drivers at once, as a host with many PLC links runs them: each driver
// with its own TCP link, both made and living in a thread of their own.
// Used by the load test and by the throughput benchmark.
#pragma once

#include "framework/drvlib_entry.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <vector>

namespace reltest {

class LinkFarm
{
public:
    LinkFarm() = default;
    ~LinkFarm();
    LinkFarm(const LinkFarm &) = delete;
    LinkFarm &operator=(const LinkFarm &) = delete;

    // Starts `links` threads, connects one link per thread to host:port and
    // creates its driver there. False with the reason in *error.
    bool start(CreateDrvlibFunction create, const QString &host, quint16 port, int links, int reply_timeout_ms,
               int retry_count, QString *error);
    // Destroys every driver and link in its own thread and stops the threads.
    void stop();

    int size() const { return int(farm.size()); }
    DrvInterface *driver(int i) const { return farm[size_t(i)]->driver; }
    QThread *thread(int i) const { return &farm[size_t(i)]->thread; }

private:
    struct Member
    {
        QThread thread;
        QObject context;  // lives in `thread`: runs the work that must happen there
        DrvEthernet *link = nullptr;
        DrvInterface *driver = nullptr;
    };
    std::vector<std::unique_ptr<Member>> farm;
};

}  // namespace reltest
