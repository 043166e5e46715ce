#include "tools/sim/links.h"

#include "tools/common/line_capture.h"
#include "tools/sim/tcp_stream.h"
#include "tools/sim/trace.h"

#include <poll.h>

namespace krelt::sim {

Connection::Connection(QIODevice *device, const QString &name, Services services, double character_ns,
                       QObject *parent)
    : QObject(parent), name_(name),
      kind_(qobject_cast<QSerialPort *>(device) ? tools::LinkKind::Serial : tools::LinkKind::Tcp),
      services_(services), pacer_(character_ns)
{
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);  // a delay is never shorter than asked
    connect(&pause_, &QTimer::timeout, this, &Connection::send_next);
    connect(&pacer_, &Pacer::due, this, &Connection::send_next);
    device_ = device;
    connect(device, &QIODevice::readyRead, this, &Connection::on_ready_read);
    connect(device, &QIODevice::bytesWritten, this, &Connection::on_ready_read);
}

// Replies not yet gone out. A client that sends without reading gets no more served until they
// drain, so that it cannot make the simulator's memory grow.
qint64 Connection::backlog() const
{
    qint64 bytes = device_ ? device_->bytesToWrite() : 0;
    for (const Piece &piece : outgoing_)
        bytes += piece.bytes.size();
    return bytes - sent_;
}

void Connection::end_of_input()
{
    input_ended_ = true;
    Trace::line(name_, "eof", {}, QStringLiteral("the client sends no more"));
    on_ready_read();
}

void Connection::on_ready_read()
{
    constexpr qint64 backlog_limit = 1024 * 1024;
    if (!device_ || device_->bytesAvailable() == 0 || backlog() > backlog_limit) {
        finish_if_done();
        return;
    }
    QList<QByteArray> frames;
    QByteArray dropped;
    const QByteArray input = device_->readAll();
    capture(tools::Direction::ToPlc, input);
    reader_.feed(input, frames, dropped);
    if (!dropped.isEmpty())
        Trace::line(name_, "drop", dropped, QStringLiteral("%1 bytes outside a frame").arg(dropped.size()));
    for (const QByteArray &frame : frames) {
        const std::optional<Request> request = services_.responder->request_for_us(frame);
        if (!request) {
            Trace::line(name_, "rx", frame, QStringLiteral("not for a station served here"));
            continue;
        }
        Trace::line(name_, "rx", frame);
        // The faults strike the request as a whole: a struck write may lose its values as its
        // reply is changed.
        const bool struck = services_.faults->strikes();
        const QByteArray reply = services_.responder->answer(*request, !(struck && services_.faults->loses_writes()));
        QString note;
        const QList<Piece> pieces = services_.faults->shape(reply, struck, &note);
        if (!note.isEmpty())
            Trace::line(name_, "fault", {}, note);
        if (pieces.isEmpty())
            Trace::line(name_, "tx", {}, QStringLiteral("no reply"));
        outgoing_.append(pieces);
    }
    if (!waiting())
        send_next();
    finish_if_done();
}

// Writes the pieces in order: a piece's pause first, then its bytes, all at once or, paced, as many
// characters as are due (the pacer's timer brings the rest). With pacing the trace line "tx" is
// written when the last character of a piece has gone out.
void Connection::send_next()
{
    if (sending_)
        return;
    sending_ = true;
    while (!outgoing_.isEmpty()) {
        Piece &next = outgoing_.first();
        if (next.delay_ms > 0) {
            pause_.start(next.delay_ms);
            next.delay_ms = 0;  // the pause is spent when the timer fires
            sending_ = false;
            return;
        }
        if (next.bytes.isEmpty() || !device_ || !device_->isOpen()) {
            outgoing_.removeFirst();
            sent_ = 0;
            piece_ready_ns_ = -1;
            continue;
        }
        if (!pacer_.on()) {
            const Piece piece = outgoing_.takeFirst();
            write(piece.bytes);
            Trace::line(name_, "tx", piece.bytes);
            continue;
        }
        if (piece_ready_ns_ < 0) {
            piece_ready_ns_ = Pacer::now_ns();
            pacer_.begin();
        }
        const int count = pacer_.take(next.bytes.size() - sent_);
        const QByteArray due = next.bytes.mid(sent_, count);
        sent_ += count;
        if (count > 0)
            write(due);
        if (sent_ < next.bytes.size()) {
            sending_ = false;
            return;
        }
        const Piece piece = outgoing_.takeFirst();
        Trace::line(name_, "tx", piece.bytes,
                    QStringLiteral("paced: %1 characters in %2 ms")
                        .arg(piece.bytes.size())
                        .arg(double(Pacer::now_ns() - piece_ready_ns_) / 1e6, 0, 'f', 3));
        sent_ = 0;
        piece_ready_ns_ = -1;
    }
    sending_ = false;
    on_ready_read();  // input held back while the backlog was full
}

void Connection::write(const QByteArray &bytes)
{
    if (!device_ || !device_->isOpen())
        return;
    device_->write(bytes);
    capture(tools::Direction::FromPlc, bytes);
    // A serial port writes on its next turn of the event loop; a paced character is due now.
    if (auto *port = qobject_cast<QSerialPort *>(device_.data()))
        port->flush();
}

void Connection::capture(tools::Direction direction, const QByteArray &bytes)
{
    if (services_.capture)
        services_.capture->record(name_, kind_, direction, bytes);
}

void Connection::closed()
{
    if (services_.capture)
        services_.capture->end_link(name_);
}

// After the client's end of stream: close once every frame received is answered and written out.
void Connection::finish_if_done()
{
    if (!input_ended_ || sending_ || !device_ || !device_->isOpen())
        return;
    if (device_->bytesAvailable() > 0 || !outgoing_.isEmpty() || waiting() || device_->bytesToWrite() > 0)
        return;
    device_->close();
}

bool TcpLink::listen(const QHostAddress &host, quint16 port, QString *error)
{
    if (!server_.listen(host, port)) {
        *error = server_.errorString();
        return false;
    }
    return true;
}

QString TcpLink::address() const
{
    return server_.serverAddress().toString() + QLatin1Char(':') + QString::number(server_.serverPort());
}

void TcpLink::on_new_connection(int descriptor)
{
    const QString name = QStringLiteral("tcp#%1").arg(++clients_);
    auto *stream = new TcpStream(descriptor, Connection::read_buffer, this);
    Trace::line(name, "open", {}, stream->peer_address().isNull()
                                      ? QStringLiteral("peer unknown")
                                      : stream->peer_address().toString() + QLatin1Char(':') +
                                            QString::number(stream->peer_port()));
    auto *connection = new Connection(stream, name, services_, character_ns_, stream);  // gone with its stream
    connect(stream, &TcpStream::readChannelFinished, connection, &Connection::end_of_input);
    connect(stream, &TcpStream::disconnected, this, [stream, name, connection] {
        Trace::line(name, "close", {});
        connection->closed();
        stream->deleteLater();
    });
}

SerialLink::SerialLink(Services services, SerialSettings settings, double character_ns, QObject *parent)
    : QObject(parent), settings_(std::move(settings)),
      connection_(&port_, QStringLiteral("serial"), services, character_ns)
{
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::on_error);
    hangup_.setInterval(250);
    connect(&hangup_, &QTimer::timeout, this, &SerialLink::watch_hangup);
}

bool SerialLink::open(QString *error)
{
    port_.setPortName(settings_.device);
    port_.setReadBufferSize(Connection::read_buffer);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = port_.errorString();
        return false;
    }
    // A pty keeps only some line settings (no parity, 8 data bits): serve it with what it took.
    const QString device = settings_.device;
    auto check = [this, &device](bool ok, const char *what) {
        if (!ok) {
            Trace::message(QStringLiteral("krelt-sim: warning: %1 does not take the %2 setting (%3); serving it as it is")
                               .arg(device, QLatin1String(what), port_.errorString()));
            port_.clearError();
        }
    };
    check(port_.setBaudRate(settings_.baud), "baud");
    check(port_.setDataBits(settings_.data_bits), "data bits");
    check(port_.setParity(settings_.parity), "parity");
    check(port_.setStopBits(settings_.stop_bits), "stop bits");
    check(port_.setFlowControl(QSerialPort::NoFlowControl), "flow control");
    Trace::line(QStringLiteral("serial"), "open", {}, settings_.device);
    hangup_.start();
    return true;
}

void SerialLink::on_error(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ResourceError && port_.isOpen())
        lose_line(port_.errorString());
}

// A pty whose other end is gone reads as end of file forever, which the port reports as no error.
void SerialLink::watch_hangup()
{
    pollfd p{int(port_.handle()), POLLIN, 0};
    if (port_.isOpen() && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
        lose_line(QStringLiteral("hang-up"));
}

// Close the lost line instead of spinning on it.
void SerialLink::lose_line(const QString &why)
{
    Trace::line(QStringLiteral("serial"), "close", {}, why);
    connection_.closed();
    hangup_.stop();
    port_.close();
    emit lost(why);
}

} // namespace krelt::sim
