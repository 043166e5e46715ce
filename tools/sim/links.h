// SPDX-License-Identifier: Apache-2.0
// The links the PLC serves: every TCP client and the serial line are a Connection of their own.
#pragma once

#include "tools/common/capture_header.h"
#include "tools/common/serial_line.h"
#include "tools/sim/fault_injector.h"
#include "tools/sim/frame_reader.h"
#include "tools/sim/pacer.h"
#include "tools/sim/responder.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTimer>

namespace krelt::tools {
class LineCapture;
}

namespace krelt::sim {

struct Services
{
    Responder *responder;
    FaultInjector *faults;
    tools::LineCapture *capture = nullptr;  // --capture: every byte in and out
};

// Reads frames from a device, answers them and writes the replies (piece by piece, in order), each
// piece paced character by character when `character_ns` is not 0.
class Connection : public QObject
{
    Q_OBJECT
public:
    Connection(QIODevice *device, const QString &name, Services services, double character_ns,
               QObject *parent = nullptr);

    // Bytes read from one link at a time, kept by the socket or port before the PLC takes them.
    static constexpr qint64 read_buffer = 64 * 1024;
    // A client whose replies back up past `held_above` bytes (not yet taken by the system) is not
    // read until they drain to `resumed_below`: its requests wait in the system's buffers, which
    // stop its sending, and cost the PLC nothing meanwhile.
    static constexpr qint64 held_above = 32 * 1024;
    static constexpr qint64 resumed_below = 8 * 1024;
    // Input taken from one link per turn of the event loop, so that a client with much to say
    // keeps no other one waiting.
    static constexpr qint64 input_per_turn = 4096;

    // The client sends no more: the frames already received are still answered (delays, pacing and
    // all), then the device is closed.
    void end_of_input();
    // The link is gone: what the capture still holds open of it goes out.
    void closed();

private:
    void take_input();
    void take_input_later();
    void answer(const QByteArray &frame);
    void resume_if_drained();
    void release_held();
    void send_next();
    void write_due_pieces();
    void write(const QByteArray &bytes);
    void write_device(const QByteArray &bytes);
    void finish_if_done();
    bool waiting() const { return pause.isActive() || pacer.waiting(); }
    qint64 backlog() const;
    void capture(tools::Direction direction, const QByteArray &bytes);

    QPointer<QIODevice> device;
    QString name;
    tools::LinkKind kind;
    Services services;
    FrameReader reader;
    QList<Piece> outgoing;
    QTimer pause;
    Pacer pacer;
    int sent = 0;                // characters of the first piece already written
    qint64 piece_ready_ns = -1;  // when the first piece began to be paced, -1: not yet
    bool sending = false;        // in send_next(): a write that reports back at once must not re-enter
    bool input_ended = false;
    bool held = false;         // input not taken until the replies drain
    bool take_queued = false;  // take_input() is due on the next turn
};

// Every client a TcpStream of its own, so that one that half-closes still gets what it is owed.
class TcpLink : public QObject
{
    Q_OBJECT
public:
    TcpLink(Services services, double character_ns, QObject *parent = nullptr)
        : QObject(parent),
          server(this),
          services(services),
          character_ns(character_ns)
    {}
    bool listen(const QHostAddress &host, quint16 port, QString *error);
    QString address() const;

private:
    class Server : public QTcpServer
    {
    public:
        explicit Server(TcpLink *link) : link(link) {}

    protected:
        void incomingConnection(qintptr descriptor) override { link->on_new_connection(int(descriptor)); }

    private:
        TcpLink *link;
    };

    void on_new_connection(int descriptor);

    Server server;
    Services services;
    double character_ns;
    int clients = 0;
};

// The serial line. A line that is lost (a port unplugged, the other end of a pty gone) is closed
// and not opened again: a pty name is soon reused by another pair, which must not be taken over.
class SerialLink : public QObject
{
    Q_OBJECT
public:
    SerialLink(Services services, SerialSettings settings, double character_ns, QObject *parent = nullptr);
    bool open(QString *error);

signals:
    void lost(const QString &why);

private:
    void on_error(QSerialPort::SerialPortError error);
    void watch_hangup();
    void lose_line(const QString &why);

    SerialSettings settings;
    QSerialPort port;
    Connection connection;
    QTimer hangup;
};

}  // namespace krelt::sim
