// The host's side of the plug-in, as a SCADA host does it: load the library
// named by KRELT_PLUGIN, create drivers, activate requests by signature and
// record every SigResponse.
#pragma once

#include "data_element_group.h"
#include "drvlib_entry.h"
#include "plugin_library.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>

namespace reltest {

using krelt::test::plugin_factory;

struct Answer
{
    QString unit_name;
    QString link_name;
    QByteArray ba;
    int status = -1;
};

// Records the answers of one or more drivers; safe to feed from any thread.
class AnswerLog : public QObject
{
    Q_OBJECT
public:
    // Connects to the driver's "SigResponse(QString,QString,QByteArray,int)".
    bool attach(QObject *driver, Qt::ConnectionType type = Qt::DirectConnection);

    int count() const;
    QVector<Answer> answers() const;
    Answer last() const;
    void clear();
    // Waits (processing this thread's events) until `n` answers are recorded.
    bool wait_for(int n, int timeout_ms) const;

public slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status);

private:
    mutable QMutex mutex;
    mutable QWaitCondition grown;
    QVector<Answer> recorded;
};

// Activate a request signal on the driver by name, in the calling thread.
bool request_read(QObject *driver, const QString &unit, int station_no, const QString &type, int addr, int len,
                  int data_bits, int type_count, const QString &link = QStringLiteral("link"));
bool request_write(QObject *driver, const QString &unit, int station_no, const QString &type, int addr,
                   const QByteArray &ba, int len, int data_bits, int type_count,
                   const QString &link = QStringLiteral("link"));
bool request_mixed(QObject *driver, const QString &unit, int station_no, const QList<DataElementGroup> &groups,
                   const QString &link = QStringLiteral("link"));

// The 16-bit values as the host receives them: two bytes each, low byte first.
QByteArray little_endian_words(const QVector<quint16> &words);

// Records the Qt warnings issued in the process while it lives, and passes
// them on to the handler that was installed before.
class WarningWatch
{
public:
    WarningWatch();
    ~WarningWatch();
    WarningWatch(const WarningWatch &) = delete;
    WarningWatch &operator=(const WarningWatch &) = delete;
    QStringList warnings() const;
};

// Registers DataElementGroup and its list for queued delivery (once per process).
void register_host_meta_types();

} // namespace reltest
