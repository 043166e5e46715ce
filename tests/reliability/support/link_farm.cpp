// SPDX-License-Identifier: Apache-2.0
#include "tests/reliability/support/link_farm.h"

#include <QMetaObject>

namespace reltest {

// Runs several drivers, each with its own thread and TCP link. For each member, start() runs the
// setup in the new thread through the context object and waits for it, so links connect one after
// another. stop() deletes the objects by the same route before ending each thread, and the
// destructor relies on it for cleanup.
LinkFarm::~LinkFarm()
{
    stop();
}

bool LinkFarm::start(CreateDrvlibFunction create, const QString &host, quint16 port, int links, int reply_timeout_ms,
                     int retry_count, QString *error)
{
    for (int i = 0; i < links; ++i) {
        farm.push_back(std::make_unique<Member>());
        Member &slot = *farm.back();
        slot.thread.setObjectName(QStringLiteral("link %1").arg(i));
        // The context must change threads before the blocking call below, which would deadlock if
        // it still lived in the caller's thread.
        slot.context.moveToThread(&slot.thread);
        slot.thread.start();
        bool connected = false;
        // The socket and the driver belong to the thread that makes them.
        QMetaObject::invokeMethod(
            &slot.context,
            [&] {
                slot.link = new DrvEthernet;
                slot.link->reply_timeout_ms = reply_timeout_ms;
                slot.link->retry_count = retry_count;
                slot.link->send_delay_ms = 0;
                slot.link->connectToHost(host, port);
                connected = slot.link->waitForConnected(10000);
                if (connected)
                    slot.driver = create(QStringLiteral("link %1").arg(i), nullptr, slot.link);
            },
            Qt::BlockingQueuedConnection);
        if (!connected || !slot.driver) {
            if (error)
                *error = QStringLiteral("link %1 did not connect to %2:%3").arg(i).arg(host).arg(port);
            // Members made so far, this one included, stay in the farm until stop() or the
            // destructor clears them.
            return false;
        }
    }
    return true;
}

void LinkFarm::stop()
{
    for (auto &slot : farm) {
        if (slot->thread.isRunning()) {
            QMetaObject::invokeMethod(
                &slot->context,
                [&] {
                    // The driver was created with a pointer to the link, so it goes first.
                    delete slot->driver;
                    delete slot->link;
                    slot->driver = nullptr;
                    slot->link = nullptr;
                },
                Qt::BlockingQueuedConnection);
            slot->thread.quit();
            slot->thread.wait();
        }
    }
    farm.clear();
}

}  // namespace reltest
