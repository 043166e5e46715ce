// SPDX-License-Identifier: Apache-2.0
// A driver made directly (not through the plug-in) on a loopback TCP link to a
// scripted PLC, and the answers it emits.
#pragma once

#include "driver/krelt_ascii.h"
#include "tests/support_common/answer_log.h"
#include "tests/support_common/plc_peer.h"

#include <QList>

#include <functional>
#include <memory>

using krelt::test::always_answer;
using krelt::test::Answer;
using krelt::test::AnswerLog;
using krelt::test::answers_in_turn;
using krelt::test::byte_by_byte;
using krelt::test::Chunk;
using krelt::test::PlcPeer;
using krelt::test::Reply;
using krelt::test::Script;
using krelt::test::silent_plc;
using krelt::test::unread_in_kernel;
using krelt::test::wait_unread_in_kernel;

// A TCP link object that lets a test act at the moment the driver writes.
class HookedEthernet : public DrvEthernet
{
public:
    std::function<void(const QByteArray &)> on_write;

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 done = DrvEthernet::writeData(data, size);
        if (on_write)
            on_write(QByteArray(data, int(size)));
        return done;
    }
};

struct LinkSettings
{
    int retry_count = 0;
    int reply_timeout_ms = 5000;
    int send_delay_ms = 0;
};

// A driver under test with the PLC peer at the far end of its link; requests
// go in through the driver's own request signals.
class LinkedDriver
{
public:
    virtual ~LinkedDriver()
    {
        log.reset();
        driver.reset();
    }

    // Every frame the driver has written so far, in order.
    QList<QByteArray> sent_frames()
    {
        if (!peer->sync(device))
            return {QByteArrayLiteral("<peer lost sync>")};
        return peer->frames();
    }

    Answer read(const QString &unit, int station, const QString &type, int addr, int len, int data_bits, int type_count)
    {
        const int before = log->count();
        emit driver->SigGetValuesByteArray(unit, QStringLiteral("line-1"), station, type, addr, len, data_bits,
                                           type_count);
        return only_answer_since(before);
    }
    Answer write(const QString &unit, int station, const QString &type, int addr, const QByteArray &ba, int len,
                 int data_bits, int type_count)
    {
        const int before = log->count();
        emit driver->SigSetValuesByteArray(unit, QStringLiteral("line-1"), station, type, addr, ba, len, data_bits,
                                           type_count);
        return only_answer_since(before);
    }
    Answer mixed(const QString &unit, int station, const QList<DataElementGroup> &groups)
    {
        const int before = log->count();
        emit driver->SigGetValuesByteArrayMix(unit, QStringLiteral("line-1"), station, groups);
        return only_answer_since(before);
    }

    std::unique_ptr<PlcPeer> peer;
    std::unique_ptr<KreltAscii> driver;
    std::unique_ptr<AnswerLog> log;
    QIODevice *device = nullptr;
    bool connected = false;

protected:
    void make_driver(DrvSerial *serial, DrvEthernet *ethernet)
    {
        driver.reset(new KreltAscii(QStringLiteral("driver"), serial, ethernet));
        log.reset(new AnswerLog(driver.get()));
    }

private:
    // A request is answered exactly once, before the request signal returns.
    Answer only_answer_since(int before)
    {
        if (log->count() != before + 1)
            return Answer{QStringLiteral("<%1 answers>").arg(log->count() - before), {}, {}, -1};
        return log->last();
    }
};

template <typename Link>
void apply_settings(Link &link, const LinkSettings &settings)
{
    link.send_delay_ms = settings.send_delay_ms;
    link.reply_timeout_ms = settings.reply_timeout_ms;
    link.retry_count = settings.retry_count;
}

class TcpDriver : public LinkedDriver
{
public:
    TcpDriver(Script script, LinkSettings settings)
    {
        peer = PlcPeer::listen_tcp(std::move(script));
        apply_settings(socket, settings);
        socket.connectToHost(QStringLiteral("127.0.0.1"), peer->port());
        connected = socket.waitForConnected(20000);
        device = &socket;
        make_driver(nullptr, &socket);
    }
    ~TcpDriver() override
    {
        log.reset();
        driver.reset();
        socket.abort();
    }

    HookedEthernet socket;
};

inline DataElementGroup group(const QString &type, int addr, int count)
{
    DataElementGroup g;
    g.type = type;
    g.addr = addr;
    g.count = count;
    return g;
}
