// SPDX-License-Identifier: Apache-2.0
#include "tools/common/driver_host.h"

#include "tools/common/driver_signals.h"

namespace krelt::tools {

// Turns the driver's request and response signals into one callback per request. make_driver() has
// to come first, as it connects the signals; send() then keeps the callback in pending and emits
// the request. on_response() or the watchdog, whichever comes first, clears pending, so a callback
// runs at most once and not after its silence was reported.
DriverHost::DriverHost(std::unique_ptr<LinkBackend> link, QString link_name)
    : name(std::move(link_name)),
      backend(std::move(link))
{
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [this] {
        if (!pending)
            return;
        pending = nullptr;
        if (silence)
            silence();
    });
}

DriverHost::~DriverHost()
{
    // Not left to the members' own order: pending, watchdog and silence are declared after the
    // driver and would be gone before it.
    driver.reset();  // before its link
}

DriverHost::Made DriverHost::make_driver(CreateDrvlibFunction create_drvlib, const QString &driver_name,
                                         const QStringList &list)
{
    units = list;
    // reset() destroys an earlier driver only after create_drvlib has returned, so both exist for
    // a moment unless drop_driver() was called before.
    driver.reset(
        create_drvlib(driver_name, backend ? backend->serial() : nullptr, backend ? backend->ethernet() : nullptr));
    if (!driver)  // the plug-in says why on standard error
        return Made::Refused;
    driver->listed_units = &units;
    if (!connect_host_to_driver(this, driver.get())) {
        driver.reset();
        return Made::NoSignals;
    }
    return Made::Driver;
}

void DriverHost::drop_driver()
{
    forget();
    driver.reset();
}

int DriverHost::driver_count(const char *count) const
{
    return driver ? driver->property(count).toInt() : 0;
}

void DriverHost::set_watchdog(int ms, std::function<void()> on_silence)
{
    watchdog_ms = ms;
    silence = std::move(on_silence);
}

void DriverHost::send(const DriverRequest &request, Answered answered)
{
    // Set before the signal is emitted, since a directly connected driver may answer inside the
    // emit.
    pending = std::move(answered);
    if (watchdog_ms > 0)
        watchdog.start(watchdog_ms);
    request_clock.start();
    switch (request.kind) {
    case DriverRequest::Kind::Read:
        emit request_read(request.unit, name, request.station, request.type, request.addr, request.len,
                          request.data_bits, request.type_count);
        break;
    case DriverRequest::Kind::Write:
        emit request_write(request.unit, name, request.station, request.type, request.addr, request.data, request.len,
                           request.data_bits, request.type_count);
        break;
    case DriverRequest::Kind::Mixed: emit request_mixed(request.unit, name, request.station, request.groups); break;
    }
}

void DriverHost::forget()
{
    pending = nullptr;
    watchdog.stop();
}

void DriverHost::on_response(QString, QString, QByteArray ba, int status)
{
    if (!pending)
        return;  // one request, one answer: anything more is not ours
    watchdog.stop();
    DriverAnswer answer;
    answer.data = ba;
    answer.status = status;
    answer.latency_ms = request_clock.nsecsElapsed() / 1e6;
    // Moved out and cleared before the call, so that the callback can send() the next request
    // without its new pending being wiped.
    const Answered answered = std::move(pending);
    pending = nullptr;
    answered(answer);
}

}  // namespace krelt::tools
