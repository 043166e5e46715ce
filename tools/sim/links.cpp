#include "links.h"

#include "trace.h"

#include <QTcpSocket>

#include <poll.h>

namespace krelt::sim {

Connection::Connection(QIODevice *device, const QString &name, Services services, QObject *parent)
    : QObject(parent), name_(name), services_(services)
{
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);  // a delay is never shorter than asked
    connect(&pause_, &QTimer::timeout, this, &Connection::send_next);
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
    return bytes;
}

void Connection::on_ready_read()
{
    constexpr qint64 backlog_limit = 1024 * 1024;
    if (!device_ || device_->bytesAvailable() == 0 || backlog() > backlog_limit)
        return;
    QList<QByteArray> frames;
    QByteArray dropped;
    reader_.feed(device_->readAll(), frames, dropped);
    if (!dropped.isEmpty())
        Trace::line(name_, "drop", dropped, QStringLiteral("%1 bytes outside a frame").arg(dropped.size()));
    for (const QByteArray &frame : frames) {
        const std::optional<QByteArray> reply = services_.responder->answer(frame);
        if (!reply) {
            Trace::line(name_, "rx", frame, QStringLiteral("not for a station served here"));
            continue;
        }
        Trace::line(name_, "rx", frame);
        QString note;
        const QList<Piece> pieces = services_.faults->shape(*reply, &note);
        if (!note.isEmpty())
            Trace::line(name_, "fault", {}, note);
        if (pieces.isEmpty())
            Trace::line(name_, "tx", {}, QStringLiteral("no reply"));
        outgoing_.append(pieces);
    }
    if (!pause_.isActive())
        send_next();
}

void Connection::send_next()
{
    while (!outgoing_.isEmpty()) {
        Piece &next = outgoing_.first();
        if (next.delay_ms > 0) {
            pause_.start(next.delay_ms);
            next.delay_ms = 0;  // the pause is spent when the timer fires
            return;
        }
        const Piece piece = outgoing_.takeFirst();
        if (piece.bytes.isEmpty() || !device_)
            continue;
        device_->write(piece.bytes);
        Trace::line(name_, "tx", piece.bytes);
    }
    on_ready_read();  // input held back while the backlog was full
}

bool TcpLink::listen(const QHostAddress &host, quint16 port, QString *error)
{
    connect(&server_, &QTcpServer::newConnection, this, &TcpLink::on_new_connection);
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

void TcpLink::on_new_connection()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        const QString name = QStringLiteral("tcp#%1").arg(++clients_);
        Trace::line(name, "open", {}, socket->peerAddress().toString() + QLatin1Char(':') +
                                          QString::number(socket->peerPort()));
        socket->setReadBufferSize(Connection::read_buffer);
        auto *connection = new Connection(socket, name, services_, socket);
        Q_UNUSED(connection)  // a child of its socket, gone with it
        connect(socket, &QTcpSocket::disconnected, socket, [socket, name] {
            Trace::line(name, "close", {});
            socket->deleteLater();
        });
    }
}

SerialLink::SerialLink(Services services, SerialSettings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), connection_(&port_, QStringLiteral("serial"), services)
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
    hangup_.stop();
    port_.close();
    emit lost(why);
}

} // namespace krelt::sim
