// The links the PLC serves: every TCP client and the serial line are a Connection of their own.
#pragma once

#include "fault_injector.h"
#include "frame_reader.h"
#include "responder.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTimer>

namespace krelt::sim {

struct Services
{
    Responder *responder;
    FaultInjector *faults;
};

// Reads frames from a device, answers them and writes the replies (piece by piece, in order).
class Connection : public QObject
{
    Q_OBJECT
public:
    Connection(QIODevice *device, const QString &name, Services services, QObject *parent = nullptr);

    // Bytes read from one link at a time, kept by the socket or port before the PLC takes them.
    static constexpr qint64 read_buffer = 64 * 1024;

private:
    void on_ready_read();
    void send_next();
    qint64 backlog() const;

    QPointer<QIODevice> device_;
    QString name_;
    Services services_;
    FrameReader reader_;
    QList<Piece> outgoing_;
    QTimer pause_;
};

class TcpLink : public QObject
{
    Q_OBJECT
public:
    TcpLink(Services services, QObject *parent = nullptr) : QObject(parent), services_(services) {}
    bool listen(const QHostAddress &host, quint16 port, QString *error);
    QString address() const;

private:
    void on_new_connection();

    QTcpServer server_;
    Services services_;
    int clients_ = 0;
};

struct SerialSettings
{
    QString device;
    qint32 baud = 9600;
    QSerialPort::DataBits data_bits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
};

// The serial line. A line that is lost (a port unplugged, the other end of a pty gone) is closed
// and not opened again: a pty name is soon reused by another pair, which must not be taken over.
class SerialLink : public QObject
{
    Q_OBJECT
public:
    SerialLink(Services services, SerialSettings settings, QObject *parent = nullptr);
    bool open(QString *error);

signals:
    void lost(const QString &why);

private:
    void on_error(QSerialPort::SerialPortError error);
    void watch_hangup();
    void lose_line(const QString &why);

    SerialSettings settings_;
    QSerialPort port_;
    Connection connection_;
    QTimer hangup_;
};

} // namespace krelt::sim
