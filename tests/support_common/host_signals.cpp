// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/host_signals.h"

namespace krelt::test {

// Chains the host's three request signals to the driver's, matched by signature text at run time,
// so that the driver emits each request again as its own.
bool HostSignals::connect_to(QObject *driver, Qt::ConnectionType type)
{
    // The chain stops at the first connection that fails and returns false; those made before it
    // stay in place.
    return connect(this, SIGNAL(SigGetValuesByteArray(QString, QString, int, QString, int, int, int, int)), driver,
                   SIGNAL(SigGetValuesByteArray(QString, QString, int, QString, int, int, int, int)), type)
           && connect(
               this, SIGNAL(SigSetValuesByteArray(QString, QString, int, QString, int, QByteArray, int, int, int)),
               driver, SIGNAL(SigSetValuesByteArray(QString, QString, int, QString, int, QByteArray, int, int, int)),
               type)
           && connect(this, SIGNAL(SigGetValuesByteArrayMix(QString, QString, int, QList<DataElementGroup>)), driver,
                      SIGNAL(SigGetValuesByteArrayMix(QString, QString, int, QList<DataElementGroup>)), type);
}

}  // namespace krelt::test
