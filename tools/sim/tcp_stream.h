// SPDX-License-Identifier: Apache-2.0
// One accepted TCP connection as a QIODevice. Unlike QTcpSocket, which closes the whole connection
// when the client's stream ends, it keeps writing after a half-close: the end of the client's stream
// is only reported (readChannelFinished()), and the connection stays until close(), so that replies
// still owed can go out first.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>

class QSocketNotifier;

namespace krelt::sim {

class TcpStream : public QIODevice
{
    Q_OBJECT
public:
    // Takes over the connected socket `descriptor`; holds at most `read_limit` unread bytes (then the
    // client's sending stalls until the PLC takes them).
    TcpStream(int descriptor, qint64 read_limit, QObject *parent = nullptr);
    ~TcpStream() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    // Ends the connection: what the system has taken is still sent, bytes still held here are
    // dropped (a connection closes only once none are).
    void close() override;

    QHostAddress peer_address() const { return remote_address; }
    quint16 peer_port() const { return remote_port; }

signals:
    // The connection is closed: by close(), or because the client reset it.
    void disconnected();

protected:
    qint64 readData(char *data, qint64 size) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void on_readable();
    void on_writable();
    qint64 send_pending();  // bytes sent, -1 when the connection is broken

    int fd;
    qint64 read_limit;
    QSocketNotifier *read_notifier = nullptr;
    QSocketNotifier *write_notifier = nullptr;
    QByteArray input;
    QByteArray output;
    int output_sent = 0;
    bool input_ended = false;  // the client sends no more  // bytes at the front of output already sent
    QHostAddress remote_address;
    quint16 remote_port = 0;
};

}  // namespace krelt::sim
