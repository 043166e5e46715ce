// SPDX-License-Identifier: Apache-2.0
// The driver: one object per link, created by create_drvlib. Requests arrive
// on the request slots, each answered by exactly one SigResponse.
#pragma once

#include "framework/drv_ethernet.h"
#include "framework/drv_interface.h"
#include "framework/drv_serial.h"
#include "offline/offline_memory.h"

#include <QIODevice>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <memory>

namespace krelt {
class LinkExchange;
}

class KreltAscii : public DrvInterface
{
    Q_OBJECT
public:
    KreltAscii(QString name, DrvSerial *serial, DrvEthernet *ethernet);
    ~KreltAscii() override;

    // One single-area request/reply exchange on `link`; returns its status.
    int exchange_request(int op, const QString &type, int addr, int len, QByteArray &ba, int station_no,
                         int data_bits, int type_count);
    // One mixed-read exchange; on status 0 the groups' data is appended to `data`.
    int exchange_mixed_read(int station_no, const QList<DataElementGroup> &groups, QByteArray &data);
    // Sends the fixed read of X0 at station 1 on a serial line and gives the line
    // a short time to answer; its answer is owed like any reply, so the first
    // exchange waits it out.
    void probe_serial_link();
    // Whether a braced unit name may be served: the host's list is empty, or one
    // of its entries is the name itself, or the name followed by decimal digits.
    bool unit_listed(const QString &unit_name) const;
    // The exchange of the current link, made on first use.
    krelt::LinkExchange &link_exchange();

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

signals:
    void SigResponse(QString unit_name, QString link_name, QByteArray ba, int status);
    void SigSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                               QByteArray ba, int len, int data_bits, int type_count);
    void SigGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                               int len, int data_bits, int type_count);

protected slots:
    void slot_receive_timeout();
    void SlotSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                                QByteArray ba, int len, int data_bits, int type_count);
    void SlotGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                                int len, int data_bits, int type_count);
    void SlotGetValuesByteArrayMix(QString unit_name, QString link_name, int station_no,
                                   QList<DataElementGroup> map);
};
