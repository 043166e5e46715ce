// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/links.h"

#include "tools/common/counted.h"

#include "tools/common/line_capture.h"
#include "tools/sim/tcp_stream.h"
#include "tools/sim/trace.h"

#include <poll.h>

namespace krelt::sim {

Connection::Connection(QIODevice *device, const QString &name, Services services, double character_ns, QObject *parent)
    : QObject(parent),
      device(device),
      name(name),
      kind(qobject_cast<QSerialPort *>(device) ? tools::LinkKind::Serial : tools::LinkKind::Tcp),
      services(services),
      pacer(character_ns)
{
    pause.setSingleShot(true);
    pause.setTimerType(Qt::PreciseTimer);  // a delay is never shorter than asked
    connect(&pause, &QTimer::timeout, this, &Connection::send_next);
    connect(&pacer, &Pacer::due, this, &Connection::send_next);
    connect(device, &QIODevice::readyRead, this, &Connection::take_input);
    connect(device, &QIODevice::bytesWritten, this, &Connection::resume_if_drained);
}

// Replies not yet taken by the system. (A TCP connection lets the system keep only a little of
// what the client has not taken: see TcpStream.)
qint64 Connection::backlog() const
{
    qint64 bytes = device ? device->bytesToWrite() : 0;
    for (const Piece &piece : outgoing)
        bytes += piece.bytes.size();
    return bytes - sent;
}

void Connection::end_of_input()
{
    input_ended = true;
    release_held();
    if (!waiting())
        send_next();
    Trace::line(name, "eof", {}, QStringLiteral("the client sends no more"));
    take_input();
}

// One turn's share of the input, its frames answered; what is left is taken on a later turn.
void Connection::take_input()
{
    if (!device || device->bytesAvailable() == 0 || held) {
        finish_if_done();
        return;
    }
    if (backlog() > held_above) {
        held = true;
        Trace::line(name, "hold", {},
                    QStringLiteral("%1 bytes of replies not taken: not read until they drain").arg(backlog()));
        return;
    }
    QList<QByteArray> frames;
    QByteArray dropped;
    const QByteArray input = device->read(input_per_turn);
    capture(tools::Direction::ToPlc, input);
    reader.feed(input, frames, dropped);
    if (!dropped.isEmpty())
        Trace::line(name, "drop", dropped,
                    QStringLiteral("%1 outside a frame").arg(krelt::tools::counted(dropped.size(), "byte")));
    for (const QByteArray &frame : frames)
        answer(frame);
    if (!waiting())
        send_next();
    if (device && device->bytesAvailable() > 0)
        take_input_later();
    finish_if_done();
}

void Connection::take_input_later()
{
    if (take_queued)
        return;
    take_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            take_queued = false;
            take_input();
        },
        Qt::QueuedConnection);
}

void Connection::answer(const QByteArray &frame)
{
    const std::optional<Request> request = services.responder->request_for_us(frame);
    if (!request) {
        Trace::line(name, "rx", frame, QStringLiteral("not for a station served here"));
        return;
    }
    Trace::line(name, "rx", frame);
    release_held();
    // The faults strike the request as a whole: a struck write may lose its values as its reply
    // is changed.
    const bool struck = services.faults->strikes();
    const QByteArray reply = services.responder->answer(*request, !(struck && services.faults->loses_writes()));
    QString note;
    const QList<Piece> pieces = services.faults->shape(reply, struck, &note);
    if (!note.isEmpty())
        Trace::line(name, "fault", {}, note);
    if (pieces.isEmpty())
        Trace::line(name, "tx", {}, QStringLiteral("no reply"));
    outgoing.append(pieces);
}

// A reply held by its fault goes out once the next frame has come in, before that frame's reply.
void Connection::release_held()
{
    for (Piece &piece : outgoing)
        piece.held = false;
}

// A held client is read again once its replies have drained.
void Connection::resume_if_drained()
{
    if (held && backlog() < resumed_below) {
        held = false;
        Trace::line(name, "resume", {}, QStringLiteral("replies taken: read again"));
        take_input_later();
    }
    finish_if_done();
}

// Writes the pieces in order: a piece's pause first, then its bytes, all at once or, paced, as many
// characters as are due (the pacer's timer brings the rest). With pacing the trace line "tx" is
// written when the last character of a piece has gone out.
void Connection::send_next()
{
    if (sending)
        return;
    sending = true;
    while (!outgoing.isEmpty()) {
        Piece &next = outgoing.first();
        if (next.held) {  // until the next frame comes in
            sending = false;
            return;
        }
        if (next.delay_ms > 0) {
            pause.start(next.delay_ms);
            next.delay_ms = 0;  // the pause is spent when the timer fires
            sending = false;
            return;
        }
        if (next.bytes.isEmpty() || !device || !device->isOpen()) {
            outgoing.removeFirst();
            sent = 0;
            piece_ready_ns = -1;
            continue;
        }
        if (!pacer.on()) {
            write_due_pieces();
            continue;
        }
        if (piece_ready_ns < 0) {
            piece_ready_ns = Pacer::now_ns();
            pacer.begin();
        }
        const int count = pacer.take(next.bytes.size() - sent);
        const QByteArray due = next.bytes.mid(sent, count);
        sent += count;
        if (count > 0)
            write(due);
        if (sent < next.bytes.size()) {
            sending = false;
            return;
        }
        const Piece piece = outgoing.takeFirst();
        Trace::line(name, "tx", piece.bytes,
                    QStringLiteral("paced: %1 characters in %2 ms")
                        .arg(piece.bytes.size())
                        .arg(double(Pacer::now_ns() - piece_ready_ns) / 1e6, 0, 'f', 3));
        sent = 0;
        piece_ready_ns = -1;
    }
    sending = false;
    resume_if_drained();
}

// The pieces at the front that are due now, in one write: the replies to all the frames of one
// read cost one system call, not one each. The trace and the capture still show every piece.
void Connection::write_due_pieces()
{
    QByteArray joined;
    while (!outgoing.isEmpty() && outgoing.first().delay_ms == 0 && !outgoing.first().held
           && !outgoing.first().bytes.isEmpty()) {
        const Piece piece = outgoing.takeFirst();
        capture(tools::Direction::FromPlc, piece.bytes);
        Trace::line(name, "tx", piece.bytes);
        joined += piece.bytes;
    }
    write_device(joined);
}

void Connection::write(const QByteArray &bytes)
{
    if (!device || !device->isOpen())
        return;
    write_device(bytes);
    capture(tools::Direction::FromPlc, bytes);
}

void Connection::write_device(const QByteArray &bytes)
{
    if (!device || !device->isOpen())
        return;
    device->write(bytes);
    // A serial port writes on its next turn of the event loop; a paced character is due now.
    if (auto *port = qobject_cast<QSerialPort *>(device.data()))
        port->flush();
}

void Connection::capture(tools::Direction direction, const QByteArray &bytes)
{
    if (services.capture)
        services.capture->record(name, kind, direction, bytes);
}

void Connection::closed()
{
    if (services.capture)
        services.capture->end_link(name);
}

// After the client's end of stream: close once every frame received is answered and written out.
void Connection::finish_if_done()
{
    if (!input_ended || sending || !device || !device->isOpen())
        return;
    if (device->bytesAvailable() > 0 || !outgoing.isEmpty() || waiting() || device->bytesToWrite() > 0)
        return;
    device->close();
}

bool TcpLink::listen(const QHostAddress &host, quint16 port, QString *error)
{
    if (!server.listen(host, port)) {
        *error = server.errorString();
        return false;
    }
    return true;
}

QString TcpLink::address() const
{
    return server.serverAddress().toString() + QLatin1Char(':') + QString::number(server.serverPort());
}

void TcpLink::on_new_connection(int descriptor)
{
    const QString name = QStringLiteral("tcp#%1").arg(++clients);
    auto *stream = new TcpStream(descriptor, Connection::read_buffer, this);
    Trace::line(name, "open", {},
                stream->peer_address().isNull()
                    ? QStringLiteral("peer unknown")
                    : stream->peer_address().toString() + QLatin1Char(':') + QString::number(stream->peer_port()));
    auto *connection = new Connection(stream, name, services, character_ns, stream);  // gone with its stream
    connect(stream, &TcpStream::readChannelFinished, connection, &Connection::end_of_input);
    connect(stream, &TcpStream::disconnected, this, [stream, name, connection] {
        Trace::line(name, "close", {});
        connection->closed();
        stream->deleteLater();
    });
}

SerialLink::SerialLink(Services services, SerialSettings settings, double character_ns, QObject *parent)
    : QObject(parent),
      settings(std::move(settings)),
      connection(&port, QStringLiteral("serial"), services, character_ns)
{
    connect(&port, &QSerialPort::errorOccurred, this, &SerialLink::on_error);
    hangup.setInterval(250);
    connect(&hangup, &QTimer::timeout, this, &SerialLink::watch_hangup);
}

bool SerialLink::open(QString *error)
{
    port.setPortName(settings.device);
    port.setReadBufferSize(Connection::read_buffer);
    if (!port.open(QIODevice::ReadWrite)) {
        *error = port.errorString();
        return false;
    }
    // A pty keeps only some line settings (no parity, 8 data bits): serve it with what it took.
    for (const tools::SettingRefused &refused : tools::apply_serial_settings(port, settings)) {
        Trace::message(QStringLiteral("krelt-sim: warning: %1 does not take the %2 setting (%3); serving it as it is")
                           .arg(settings.device, refused.setting, refused.reason));
    }
    Trace::line(QStringLiteral("serial"), "open", {}, settings.device);
    hangup.start();
    return true;
}

void SerialLink::on_error(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ResourceError && port.isOpen())
        lose_line(port.errorString());
}

// A pty whose other end is gone reads as end of file forever, which the port reports as no error.
void SerialLink::watch_hangup()
{
    pollfd p{int(port.handle()), POLLIN, 0};
    if (port.isOpen() && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
        lose_line(QStringLiteral("hang-up"));
}

// Close the lost line instead of spinning on it.
void SerialLink::lose_line(const QString &why)
{
    Trace::line(QStringLiteral("serial"), "close", {}, why);
    connection.closed();
    hangup.stop();
    port.close();
    emit lost(why);
}

}  // namespace krelt::sim
