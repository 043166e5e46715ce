// SPDX-License-Identifier: Apache-2.0
#include "driver/krelt_ascii.h"

#include "link/link_exchange.h"
#include "link/link_log.h"

#include <QDebug>
#include <QEvent>
#include <QThread>

KreltAscii::KreltAscii(QString name, DrvSerial *serial, DrvEthernet *ethernet)
    : DrvInterface(nullptr),
      driver_name(name),
      link_state(krelt::LinkIdle),
      receive_timer(this),
      send_delay_ms(0),
      retry_count(0),
      reply_timeout_ms(0),
      serial_link(serial),
      ethernet_link(ethernet),
      link(nullptr),
      timed_out(false),
      offline(false)
{
    // The settings are copied once: later changes by the host do not reach this driver.
    const auto take_link = [this](QIODevice *device, const DrvBase &settings) {
        send_delay_ms = settings.send_delay_ms;
        retry_count = settings.retry_count;
        reply_timeout_ms = settings.reply_timeout_ms;
        link = device;
    };
    if (serial_link) {
        take_link(serial_link, *serial_link);
        probe_serial_link();
    } else if (ethernet_link) {
        take_link(ethernet_link, *ethernet_link);
    } else {
        offline = true;
        reply_timeout_ms = 10;  // no send delay, no retries
    }

    // By signature text on this object, so the most derived declarations bind.
    connect(&receive_timer, SIGNAL(timeout()), this, SLOT(slot_receive_timeout()), Qt::AutoConnection);
    connect(this, SIGNAL(SigGetValuesByteArray(QString, QString, int, QString, int, int, int, int)), this,
            SLOT(SlotGetValuesByteArray(QString, QString, int, QString, int, int, int, int)), Qt::AutoConnection);
    connect(this, SIGNAL(SigSetValuesByteArray(QString, QString, int, QString, int, QByteArray, int, int, int)), this,
            SLOT(SlotSetValuesByteArray(QString, QString, int, QString, int, QByteArray, int, int, int)),
            Qt::AutoConnection);
    connect(this, SIGNAL(SigGetValuesByteArrayMix(QString, QString, int, QList<DataElementGroup>)), this,
            SLOT(SlotGetValuesByteArrayMix(QString, QString, int, QList<DataElementGroup>)), Qt::AutoConnection);
}

KreltAscii::~KreltAscii()
{
    // A request may be in its exchange in the driver's own thread right now.
    if (QThread::currentThread() != thread())
        qCWarning(krelt::exchange_log).noquote()
            << QStringLiteral("driver %1 destroyed from a thread other than its own: a request in its exchange "
                              "would use it after it is gone; delete it with deleteLater() or in its thread")
                   .arg(driver_name);
    // Destroyed by the host from its handler of an answer, the driver is still
    // inside that request, whose lock holds the mutex: release it, since a
    // mutex must not be destroyed locked (the request's lock then leaves it be).
    driver_mutex.tryLock();
    driver_mutex.unlock();
    offline_memory.clear();
    if (reentered_requests > 0)
        qCDebug(krelt::exchange_log).noquote()
            << QStringLiteral("driver %1: %2 requests re-entered it from inside its answer and were queued")
                   .arg(driver_name)
                   .arg(reentered_requests);
}

bool KreltAscii::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "stop_descriptor") {
        bool given = false;
        const int descriptor = property("stop_descriptor").toInt(&given);
        stop_descriptor = given ? descriptor : -1;
    }
    return DrvInterface::event(event);
}

namespace {

// The plain debug line of the receive timer, its blank included.
constexpr char receive_timeout_line[] = "timeout ";

}  // namespace

void KreltAscii::slot_receive_timeout()
{
    // The debug stream ends an item with a blank; Qt 5 trims the last one, so it is written here.
    qDebug().nospace() << receive_timeout_line;
    timed_out = true;
}
