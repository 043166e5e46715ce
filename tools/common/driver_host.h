// SPDX-License-Identifier: Apache-2.0
// A host of the plug-in: the link (a LinkBackend) and the driver made on it through the plug-in's
// create_drvlib, met only by the signature text of its request signals, as a SCADA host meets
// it. One request at a time, as the driver serves them: send() emits it and hands its answer,
// from SigResponse, to the request's callback. A watchdog says when the driver gave no answer
// within the time it was set to: the driver answers every request, so that is its fault.
#pragma once

#include "framework/data_element_group.h"
#include "framework/drvlib_entry.h"
#include "tools/common/link_backend.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace krelt::tools {

// A request as the driver's request signals take it.
struct DriverRequest
{
    enum class Kind { Read, Write, Mixed };
    Kind kind = Kind::Read;
    QString unit;
    int station = 0;
    QString type;  // register prefix, of a read or write
    int addr = 0;
    int len = 0;  // bytes of data
    int data_bits = 0;
    int type_count = 0;
    QByteArray data;                 // a write's
    QList<DataElementGroup> groups;  // a mixed read's
};

struct DriverAnswer
{
    QByteArray data;
    int status = 0;
    double latency_ms = 0;  // from the request's signal to its answer
};

class DriverHost : public QObject
{
    Q_OBJECT
public:
    using Answered = std::function<void(const DriverAnswer &)>;

    // `link` null: no link at all (the driver serves what it can without one).
    explicit DriverHost(std::unique_ptr<LinkBackend> link, QString link_name);
    ~DriverHost() override;

    LinkBackend *link() const { return backend.get(); }
    const QString &link_name() const { return name; }
    // Up, or no link to be up.
    bool link_up() const { return !backend || backend->is_up(); }

    // Makes the driver on the link as it is set now: the driver copies the link's settings in
    // create_drvlib. `units` is the host's unit list the driver reads.
    enum class Made { Driver, Refused, NoSignals };
    Made make_driver(CreateDrvlibFunction create_drvlib, const QString &driver_name, const QStringList &units);
    bool has_driver() const { return bool(driver); }
    DrvInterface *driver_object() const { return driver.get(); }
    void drop_driver();
    // A count the driver keeps on its object ("late_replies", "shifts_suspected"); 0 before any.
    int driver_count(const char *name) const;

    // The watchdog: `on_silence` runs when a request has had no answer for `ms` (0: none).
    void set_watchdog(int ms, std::function<void()> on_silence);
    void send(const DriverRequest &request, Answered answered);
    bool waiting() const { return bool(pending); }
    // An answer still to come goes nowhere.
    void forget();

signals:
    // Connected by signature text to the driver's request signals.
    void request_read(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                      int data_bits, int type_count);
    void request_write(QString unit_name, QString link_name, int station_no, QString type, int addr, QByteArray ba,
                       int len, int data_bits, int type_count);
    void request_mixed(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);

private slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status);

private:
    QString name;
    QStringList units;
    // Before the driver, so the driver goes first and the link outlives it.
    std::unique_ptr<LinkBackend> backend;
    std::unique_ptr<DrvInterface> driver;
    Answered pending;
    QElapsedTimer request_clock;
    QTimer watchdog;
    int watchdog_ms = 0;
    std::function<void()> silence;
};

}  // namespace krelt::tools
