// SPDX-License-Identifier: Apache-2.0
// The three request slots: one answer per request, retries, the unit check.
#include "driver/krelt_ascii.h"
#include "framework/status.h"
#include "handlers/unit_check.h"
#include "link/link_exchange.h"
#include "link/link_log.h"
#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/request_composer.h"
#include "protocol/vocabulary.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <climits>

using namespace krelt;

namespace {

constexpr int read_buffer_reserve = 1020;

// Holds the driver mutex for one request, until after its answer. The host
// owns the driver and may destroy it in its handler of that answer; the mutex
// then went with the driver and must not be touched again.
class RequestLock
{
public:
    explicit RequestLock(KreltAscii &driver) : alive(&driver), mutex(driver.driver_mutex)
    {
        mutex.lock();
        driver.serving_thread = QThread::currentThreadId();
    }
    ~RequestLock()
    {
        if (alive) {
            alive->serving_thread = nullptr;
            mutex.unlock();
        }
    }
    RequestLock(const RequestLock &) = delete;
    RequestLock &operator=(const RequestLock &) = delete;

private:
    QPointer<KreltAscii> alive;
    QMutex &mutex;
};

// A request sent from inside this driver's own answer, by a handler called
// directly, would wait for ever on the mutex its thread already holds: it is
// served from the driver's event queue once that answer has returned.
bool reentered(const KreltAscii &driver)
{
    return driver.serving_thread.load() == QThread::currentThreadId();
}

// Told once per driver: a host that does it once does it for every request. The driver's debug
// output gives the count when it goes.
template <typename Serve>
void queue_reentered(KreltAscii &driver, const QString &unit_name, Serve serve)
{
    if (driver.reentered_requests++ == 0)
        qCWarning(exchange_log).noquote()
            << QStringLiteral("%1: a request for %2 re-entered the driver from inside its answer; it is queued until "
                              "that answer returns (connect SigResponse with Qt::QueuedConnection); told once")
                   .arg(driver.driver_name, unit_name);
    QMetaObject::invokeMethod(&driver, std::move(serve), Qt::QueuedConnection);
}

// Runs up to retry_count + 1 attempts and returns the status of the last one;
// a negative retry_count makes one attempt, like 0 (a request is never
// answered without an exchange).
// A braced unit the host no longer lists ends the request with
// StatusUnitNotListed, before the first attempt or after a failed one; a
// request that cannot be framed is not retried.
template <typename Attempt>
int run_attempts(KreltAscii &driver, const QString &unit_name, Attempt attempt)
{
    const bool braced = is_braced_unit(unit_name);
    const auto unit_dropped = [&] { return braced && !driver.unit_listed(unit_name); };
    if (unit_dropped())
        return StatusUnitNotListed;
    int status = StatusOk;
    const int retries = qMax(0, driver.retry_count);
    LinkExchange &exchange = driver.link_exchange();
    // A host that wants a request ended early (its user pressed Ctrl-C) names
    // a descriptor in the dynamic property "stop_descriptor", kept by the
    // driver as it is set: once it is readable, the request under way ends at
    // its next wait, answered as timed out, and makes no further attempt. The
    // driver only looks at it; the host reads it.
    exchange.set_stop_descriptor(driver.stop_descriptor.load());
    LinkExchange::Request request(exchange, int(qMin<qint64>(qint64(retries) + 1, INT_MAX)));
    for (int attempts_left = retries; attempts_left >= 0; --attempts_left) {
        status = attempt();
        if (status == StatusOk || status == StatusRequestNotFramed || exchange.stop_asked())
            break;
        if (unit_dropped())
            return StatusUnitNotListed;
    }
    return status;
}

}  // namespace

void KreltAscii::SlotGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                                        int len, int data_bits, int type_count)
{
    if (reentered(*this)) {
        queue_reentered(*this, unit_name, [=] {
            SlotGetValuesByteArray(unit_name, link_name, station_no, type, addr, len, data_bits, type_count);
        });
        return;
    }
    RequestLock hold(*this);  // held until after SigResponse
    current_unit = unit_name;
    // The register row is looked up by the composer, only when the read is not the one before.
    const AreaRequest request{OpRead, type, addr, len, data_bits, type_count, station_no, {}};
    int status;
    if (offline) {
        QByteArray data;
        data.reserve(read_buffer_reserve);
        status = offline_memory.access_offline_memory(request, data);
        emit SigResponse(unit_name, link_name, data, status);
        return;
    }
    // Composed once: every attempt sends the same frame.
    const std::optional<ComposedRequest> &composed = read_room.compose(request);
    QByteArray &data = read_room.answer;
    status = run_attempts(*this, unit_name, [&] { return exchange_request(request, composed, data); });
    // A failed read carries no data.
    emit SigResponse(unit_name, link_name, status == StatusOk ? data : QByteArray(), status);
}

void KreltAscii::SlotSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                                        QByteArray ba, int len, int data_bits, int type_count)
{
    if (reentered(*this)) {
        queue_reentered(*this, unit_name, [=] {
            SlotSetValuesByteArray(unit_name, link_name, station_no, type, addr, ba, len, data_bits, type_count);
        });
        return;
    }
    RequestLock hold(*this);
    current_unit = unit_name;
    const AreaRequest request{
        OpWrite, type, addr, len, data_bits, type_count, station_no, ba, find_register_type(type)};
    QByteArray unused_answer;  // a write answers with the host's data
    int status;
    if (offline) {
        status = offline_memory.access_offline_memory(request, unused_answer);
    } else {
        const std::optional<ComposedRequest> composed = compose_request(request);
        status = run_attempts(*this, unit_name, [&] { return exchange_request(request, composed, unused_answer); });
    }
    emit SigResponse(unit_name, link_name, ba, status);
}

void KreltAscii::SlotGetValuesByteArrayMix(QString unit_name, QString link_name, int station_no,
                                           QList<DataElementGroup> map)
{
    if (reentered(*this)) {
        queue_reentered(*this, unit_name, [=] { SlotGetValuesByteArrayMix(unit_name, link_name, station_no, map); });
        return;
    }
    RequestLock hold(*this);
    current_unit = unit_name;
    QByteArray data;
    data.reserve(read_buffer_reserve);
    int status = StatusOk;
    if (!offline) {  // offline, a mixed read is answered at once with no data
        const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, map);
        status = run_attempts(*this, unit_name, [&] { return exchange_mixed_read(station_no, composed, data); });
        if (status != StatusOk)
            data.clear();
    }
    emit SigResponse(unit_name, link_name, data, status);
}
