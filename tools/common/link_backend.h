// SPDX-License-Identifier: Apache-2.0
// A host's link under the driver: a TCP connection or a serial line behind one interface, the
// way a host opens, restores and watches it. The driver only reads and writes the link; opening
// it, and opening it again when it goes away, is the host's.
#pragma once

#include "framework/drv_base.h"
#include "framework/drv_ethernet.h"
#include "framework/drv_serial.h"
#include "tools/common/serial_line.h"

#include <QObject>
#include <QString>

#include <memory>

namespace krelt::tools {

class LinkBackend : public QObject
{
    Q_OBJECT
public:
    // The link's driver settings: the driver copies them once, in create_drvlib.
    virtual DrvBase &settings() = 0;
    // The link as create_drvlib takes it (one of them is null).
    virtual DrvSerial *serial() { return nullptr; }
    virtual DrvEthernet *ethernet() { return nullptr; }
    // "127.0.0.1:5020", "/dev/ttyUSB0"
    virtual QString name() const = 0;

    // Starts opening the link: opened() or open_failed() follows, later for a TCP connection,
    // before open() returns for a serial line. An open link is closed first.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool is_up() const = 0;
    // What the library says went wrong last ("Connection refused").
    virtual QString error_text() const = 0;

signals:
    void opened();
    // `why`: "cannot open /dev/ttyUSB0: No such file or directory", "Connection refused".
    void open_failed(QString why);
    // The link may have gone down (it closed or failed): is_up() says.
    void state_changed();
};

class TcpBackend : public LinkBackend
{
    Q_OBJECT
public:
    TcpBackend(QString host, quint16 port);
    DrvBase &settings() override { return socket; }
    DrvEthernet *ethernet() override { return &socket; }
    QString name() const override;
    void open() override;
    void close() override { socket.abort(); }
    bool is_up() const override { return socket.state() == QAbstractSocket::ConnectedState; }
    QString error_text() const override { return socket.errorString(); }

private:
    QString host;
    quint16 port;
    DrvEthernet socket;
};

class SerialBackend : public LinkBackend
{
    Q_OBJECT
public:
    explicit SerialBackend(SerialSettings line);
    DrvBase &settings() override { return port; }
    DrvSerial *serial() override { return &port; }
    QString name() const override { return line.device; }
    // open_failed's `why` says which step failed: "cannot open DEVICE: ..." or "cannot set the
    // line of DEVICE: ..."; line_refused() tells the second.
    void open() override;
    void close() override { port.close(); }
    bool is_up() const override { return port.isOpen() && port.error() != QSerialPort::ResourceError; }
    QString error_text() const override { return port.errorString(); }
    const SerialSettings &line_settings() const { return line; }
    // Of the last open() that failed: whether the port opened but refused the line's settings,
    // and the port's reason.
    bool line_refused() const { return refused; }
    const QString &failure_reason() const { return reason; }

private:
    SerialSettings line;
    DrvSerial port;
    bool refused = false;
    QString reason;
};

}  // namespace krelt::tools
