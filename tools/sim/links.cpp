#include "links.h"

#include "trace.h"

#include <QTcpSocket>

namespace krelt::sim {

Connection::Connection(QIODevice *device, const QString &name, Services services, QObject *parent)
    : QObject(parent), name_(name), services_(services)
{
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &Connection::send_next);
    set_device(device);
}

void Connection::set_device(QIODevice *device)
{
    if (device_)
        disconnect(device_, nullptr, this, nullptr);
    device_ = device;
    if (device)
        connect(device, &QIODevice::readyRead, this, &Connection::on_ready_read);
}

void Connection::on_ready_read()
{
    if (!device_)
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
    retry_.setInterval(500);
    connect(&retry_, &QTimer::timeout, this, &SerialLink::reopen);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::on_error);
}

bool SerialLink::open(QString *error)
{
    port_.setPortName(settings_.device);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = port_.errorString();
        return false;
    }
    const bool ok = port_.setBaudRate(settings_.baud) && port_.setDataBits(settings_.data_bits) &&
                    port_.setParity(settings_.parity) && port_.setStopBits(settings_.stop_bits) &&
                    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        *error = port_.errorString();
        port_.close();
        return false;
    }
    Trace::line(QStringLiteral("serial"), "open", {}, settings_.device);
    return true;
}

void SerialLink::on_error(QSerialPort::SerialPortError error)
{
    // A lost device keeps reporting errors; close it and try again later instead of spinning.
    if (error == QSerialPort::ResourceError && port_.isOpen()) {
        Trace::line(QStringLiteral("serial"), "close", {}, port_.errorString());
        port_.close();
        retry_.start();
    }
}

void SerialLink::reopen()
{
    QString error;
    if (open(&error))
        retry_.stop();
}

} // namespace krelt::sim
