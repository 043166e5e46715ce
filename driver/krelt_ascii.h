// SPDX-License-Identifier: Apache-2.0
// The driver: one object per link, created by create_drvlib. Requests arrive
// on the request slots, each answered by exactly one SigResponse.
#pragma once

#include "driver/read_room.h"
#include "framework/drv_ethernet.h"
#include "framework/drv_interface.h"
#include "framework/drv_serial.h"
#include "offline/offline_memory.h"
#include "protocol/area_request.h"
#include "protocol/mixed_codec.h"

#include <QIODevice>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

namespace krelt {
class LinkExchange;
}

class KreltAscii : public DrvInterface
{
    Q_OBJECT
public:
    KreltAscii(QString name, DrvSerial *serial, DrvEthernet *ethernet);
    ~KreltAscii() override;

    // One attempt of a single-area request on `link`: sends the frame composed
    // for it (no value: it cannot be framed) and returns the attempt's status;
    // on status 0 of a read `answer` holds the data.
    int exchange_request(const krelt::AreaRequest &request, const std::optional<krelt::ComposedRequest> &composed,
                         QByteArray &answer);
    // One attempt of a mixed read; on status 0 the groups' data is appended to `data`.
    int exchange_mixed_read(int station_no, const std::optional<krelt::ComposedMixedRead> &composed, QByteArray &data);
    // Sends the fixed read of X0 at station 1 on a serial line and gives the line
    // a short time to answer; its answer is owed like any reply, so the first
    // exchange waits it out.
    void probe_serial_link();
    // Whether a braced unit name may be served: the host's list is empty, or one
    // of its entries is the name itself, or the name followed by decimal digits.
    bool unit_listed(const QString &unit_name) const;
    // The exchange of the current link, made on first use.
    krelt::LinkExchange &link_exchange();
    // Keeps the link's counts where hosts that report on the link read them
    // by name, as dynamic properties ("late_replies": late replies dropped;
    // "shifts_suspected": the times the link showed that an answer may have
    // carried another request's data).
    void publish_link_counts();

    // Members, in this order.
    QString driver_name;
    QMutex driver_mutex;
    int link_state;  // krelt::LinkState: idle, request being sent, awaiting reply
    QTimer receive_timer;
    int send_delay_ms;
    int retry_count;
    int reply_timeout_ms;
    DrvSerial *serial_link;
    DrvEthernet *ethernet_link;
    QIODevice *link;
    bool timed_out;
    bool offline;
    krelt::OfflineMemory offline_memory;

    // The transport of `link`, and the thread serving a request (null when none).
    std::unique_ptr<krelt::LinkExchange> exchange;
    std::atomic<Qt::HANDLE> serving_thread{nullptr};
    // Requests sent from inside the driver's own answer, each queued until it returned.
    qint64 reentered_requests = 0;
    // The host's dynamic property "stop_descriptor" as an int, kept as the
    // host sets it (-1 when unset or not a number): read once per request.
    std::atomic<int> stop_descriptor{-1};
    // Where single-area reads are composed and answered, reused from one read to the next.
    krelt::ReadRoom read_room;

protected:
    bool event(QEvent *event) override;

signals:
    void SigResponse(QString unit_name, QString link_name, QByteArray ba, int status);
    void SigSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                               QByteArray ba, int len, int data_bits, int type_count);
    void SigGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                               int data_bits, int type_count);

protected slots:
    void slot_receive_timeout();
    void SlotSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                                QByteArray ba, int len, int data_bits, int type_count);
    void SlotGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                                int data_bits, int type_count);
    void SlotGetValuesByteArrayMix(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);
};
