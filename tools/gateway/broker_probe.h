// SPDX-License-Identifier: Apache-2.0
// Why a connection to the broker failed, in words an operator can act on. The client library says
// little ("TCP/TLS connect failure" for a refused port, a wrong CA, an expired or a wrong host's
// certificate alike; "TCP connect timeout" for a broker that took the connection and never
// answered CONNECT), so the probe connects once itself, with Qt's sockets and the same TLS files
// and checks, and says what it met.
#pragma once

#include "tools/gateway/mqtt_settings.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QAbstractSocket;

namespace krelt::gateway {

class BrokerProbe : public QObject
{
    Q_OBJECT
public:
    explicit BrokerProbe(MqttSettings settings);
    ~BrokerProbe() override;

    // Connects once (TLS when the url says so) and calls `done` with the reason, in the caller's
    // thread; `library_reason` is what the client library said. A probe still running is ended.
    void run(const QString &library_reason, bool library_timed_out, std::function<void(QString)> done);

private:
    void finish(const QString &reason);
    void reached();

    MqttSettings settings;
    std::unique_ptr<QAbstractSocket> socket;
    QTimer limit;
    QTimer grace;
    bool waited = false;
    QString library_reason;
    bool library_timed_out = false;
    std::function<void(QString)> done;
};

}  // namespace krelt::gateway
