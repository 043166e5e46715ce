// SPDX-License-Identifier: Apache-2.0
// A host as a SCADA application is one: it loads the built plug-in with
// QLibrary, creates drivers through create_drvlib and talks to them only by
// signature text. It links its own copy of the framework declarations and
// nothing of the driver.
#include "framework/drvlib_entry.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plugin_library.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVector>

#include <climits>
#include <memory>

namespace {

constexpr int offline_refused = 0x20010006;

const char request_read[] = "SigGetValuesByteArray(QString,QString,int,QString,int,int,int,int)";
const char request_write[] = "SigSetValuesByteArray(QString,QString,int,QString,int,QByteArray,int,int,int)";
const char request_mix[] = "SigGetValuesByteArrayMix(QString,QString,int,QList<DataElementGroup>)";
const char response[] = "SigResponse(QString,QString,QByteArray,int)";
const char event_response[] = "SigEventResponse(QString,QMap<QString,QByteArray>,int)";

QByteArray signal_text(const char *signature)
{
    return QByteArray("2") + signature;  // what SIGNAL() makes of it
}

// One request of a scenario and what its answer must be.
struct Step
{
    enum Kind { Read, Write } kind = Read;
    int station = 1;
    QString type;
    int addr = 0;
    int len = 0;
    QByteArray ba;  // write: the host's bytes
    int status = 0;
    QByteArray answer;              // read: the expected bytes
    bool answer_size_only = false;  // the bytes' values are undefined, only their number is
};

Step rd(const QString &type, int addr, int len, const QByteArray &answer_hex, int status = 0, int station = 1)
{
    Step s;
    s.kind = Step::Read;
    s.type = type;
    s.addr = addr;
    s.len = len;
    s.answer = QByteArray::fromHex(answer_hex);
    s.status = status;
    s.station = station;
    return s;
}

Step wr(const QString &type, int addr, const QByteArray &ba_hex, int len, int status = 0, int station = 1)
{
    Step s;
    s.kind = Step::Write;
    s.type = type;
    s.addr = addr;
    s.len = len;
    s.ba = QByteArray::fromHex(ba_hex);
    s.status = status;
    s.station = station;
    return s;
}

Step rd_any(const QString &type, int addr, int len, int status)
{
    Step s = rd(type, addr, len, QByteArray(), status);
    s.answer_size_only = true;
    return s;
}

QByteArray zeros(int n)
{
    return QByteArray(n * 2, '0');
}

using Scenario = QVector<Step>;

}  // namespace

Q_DECLARE_METATYPE(Scenario)

// The host's own request signals, connected signal to signal to the driver.
using krelt::test::HostSignals;

// Notes the thread each answer is delivered in.
class AnswerThreads : public QObject
{
    Q_OBJECT
public:
    QVector<QThread *> seen;
public slots:
    void record(QString, QString, QByteArray, int) { seen.append(QThread::currentThread()); }
};

struct DriverDeleter
{
    void operator()(DrvInterface *driver) const { delete driver; }  // through the virtual destructor
};
using DriverHandle = std::unique_ptr<DrvInterface, DriverDeleter>;

class PluginHostTest : public QObject
{
    Q_OBJECT

private:
    krelt::test::PluginLibrary plugin;
    CreateDrvlibFunction create_drvlib = nullptr;

    DriverHandle create_offline_driver(const QString &name)
    {
        return DriverHandle(create_drvlib(name, nullptr, nullptr));
    }

private slots:
    void initTestCase();
    void metacast_answers();
    void link_metacast_reaches_settings();
    void declared_methods_data();
    void declared_methods();
    void offline_answers_data();
    void offline_answers();
    void refused_write_answers_host_bytes();
    void offline_mixed_read_answers_at_once();
    void offline_serves_unlisted_braced_unit();
    void current_unit_follows_requests();
    void slot_invoked_by_name_serves_request();
    void base_declaration_reaches_no_slot();
    void queued_requests_from_another_thread();
};

void PluginHostTest::initTestCase()
{
    QVERIFY2(plugin.load(), qPrintable(plugin.error()));
    create_drvlib = plugin.factory();
    qRegisterMetaType<QMap<QString, QByteArray>>();
}

void PluginHostTest::metacast_answers()
{
    DriverHandle driver = create_offline_driver("cast");
    DrvInterface *d = driver.get();
    QCOMPARE(d->qt_metacast("KreltAscii"), static_cast<void *>(d));
    QCOMPARE(d->qt_metacast("DrvInterface"), static_cast<void *>(d));
    QCOMPARE(d->qt_metacast("QObject"), static_cast<void *>(static_cast<QObject *>(d)));
    QCOMPARE(d->qt_metacast("DrvBase"), static_cast<void *>(nullptr));
    QCOMPARE(d->qt_metacast("DrvSerial"), static_cast<void *>(nullptr));
    QCOMPARE(d->qt_metacast("krelt_ascii"), static_cast<void *>(nullptr));
    QCOMPARE(d->metaObject()->className(), "KreltAscii");
    QCOMPARE(d->metaObject()->superClass()->className(), "DrvInterface");
    QCOMPARE(d->metaObject()->superClass()->superClass(), &QObject::staticMetaObject);
}

void PluginHostTest::link_metacast_reaches_settings()
{
    DrvSerial serial;
    DrvEthernet ethernet;
    const QVector<QObject *> links{&serial, &ethernet};
    for (QObject *link : links) {
        DrvBase *settings = static_cast<DrvBase *>(link->qt_metacast("DrvBase"));
        QVERIFY(settings);
        // The settings lie behind the device part, not at the start of the object.
        QVERIFY(static_cast<void *>(settings) != static_cast<void *>(link));
        settings->send_delay_ms = 11;
        settings->reply_timeout_ms = 222;
        settings->retry_count = 3;
    }
    QCOMPARE(static_cast<DrvBase *>(&serial)->reply_timeout_ms, 222);
    QCOMPARE(static_cast<DrvBase *>(&ethernet)->retry_count, 3);
    QCOMPARE(serial.qt_metacast("DrvSerial"), static_cast<void *>(&serial));
    QCOMPARE(ethernet.qt_metacast("DrvEthernet"), static_cast<void *>(&ethernet));
    QCOMPARE(serial.qt_metacast("QSerialPort"), static_cast<void *>(&serial));
    QCOMPARE(ethernet.qt_metacast("QTcpSocket"), static_cast<void *>(&ethernet));
    QCOMPARE(ethernet.qt_metacast("QIODevice"), static_cast<void *>(static_cast<QIODevice *>(&ethernet)));
    QCOMPARE(serial.qt_metacast("DrvEthernet"), static_cast<void *>(nullptr));
}

void PluginHostTest::declared_methods_data()
{
    // clang-format off
    // What the meta-object of each class holds, in its own order: hosts look
    // signals up by these texts and the tables are shared with them.
    QTest::addColumn<bool>("base_class");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("local_index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("parameter_names");

    const QByteArray response_names("unit_name,link_name,ba,status");
    const QByteArray write_names("unit_name,link_name,station_no,type,addr,ba,len,data_bits,type_count");
    const QByteArray read_names("unit_name,link_name,station_no,type,addr,len,data_bits,type_count");
    const QByteArray mix_names("unit_name,link_name,station_no,map");
    const int signal = QMetaMethod::Signal;
    const int slot = QMetaMethod::Slot;

    QTest::newRow("DrvInterface 0") << true << 5 << 0 << QByteArray(response) << signal << response_names;
    QTest::newRow("DrvInterface 1") << true << 5 << 1 << QByteArray(event_response)
                                    << signal << QByteArray("link_name,type_data,result");
    QTest::newRow("DrvInterface 2") << true << 5 << 2 << QByteArray(request_write) << signal << write_names;
    QTest::newRow("DrvInterface 3") << true << 5 << 3 << QByteArray(request_read) << signal << read_names;
    QTest::newRow("DrvInterface 4") << true << 5 << 4 << QByteArray(request_mix) << signal << mix_names;
    QTest::newRow("KreltAscii 0") << false << 7 << 0 << QByteArray(response) << signal << response_names;
    QTest::newRow("KreltAscii 1") << false << 7 << 1 << QByteArray(request_write) << signal << write_names;
    QTest::newRow("KreltAscii 2") << false << 7 << 2 << QByteArray(request_read) << signal << read_names;
    QTest::newRow("KreltAscii 3") << false << 7 << 3 << QByteArray("slot_receive_timeout()") << slot << QByteArray();
    QTest::newRow("KreltAscii 4") << false << 7 << 4
                                  << QByteArray("SlotSetValuesByteArray(QString,QString,int,QString,int,QByteArray,int,int,int)")
                                  << slot << write_names;
    QTest::newRow("KreltAscii 5") << false << 7 << 5
                                  << QByteArray("SlotGetValuesByteArray(QString,QString,int,QString,int,int,int,int)")
                                  << slot << read_names;
    QTest::newRow("KreltAscii 6") << false << 7 << 6
                                  << QByteArray("SlotGetValuesByteArrayMix(QString,QString,int,QList<DataElementGroup>)")
                                  << slot << mix_names;
    // clang-format on
}

void PluginHostTest::declared_methods()
{
    QFETCH(bool, base_class);
    QFETCH(int, count);
    QFETCH(int, local_index);
    QFETCH(QByteArray, signature);
    QFETCH(int, kind);
    QFETCH(QByteArray, parameter_names);

    DriverHandle driver = create_offline_driver("methods");
    const QMetaObject *meta = driver->metaObject();
    if (base_class)
        meta = meta->superClass();
    QCOMPARE(meta->methodCount() - meta->methodOffset(), count);
    QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 0);
    QCOMPARE(meta->enumeratorCount() - meta->enumeratorOffset(), 0);
    QCOMPARE(meta->classInfoCount() - meta->classInfoOffset(), 0);
    const QMetaMethod method = meta->method(meta->methodOffset() + local_index);
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(int(method.methodType()), kind);
    QCOMPARE(method.parameterNames().join(','), parameter_names);
    QCOMPARE(method.returnType(), int(QMetaType::Void));
    if (kind == QMetaMethod::Slot)
        QCOMPARE(method.access(), QMetaMethod::Protected);
}

void PluginHostTest::offline_answers_data()
{
    // clang-format off
    QTest::addColumn<Scenario>("steps");
    const int bits_in_word_area = 9984 * 16;
    const int last_bit = bits_in_word_area - 1;
    const int last_word = bits_in_word_area - 16;

    QTest::newRow("first read is zeros") << Scenario{rd("R", 10, 4, "00000000")};
    QTest::newRow("write then read back")
        << Scenario{wr("R", 10, "34127856", 4), rd("R", 10, 4, "34127856"), rd("R", 9, 6, "000034127856"),
                    rd("D", 10, 4, zeros(4)), rd("R", 10, 4, zeros(4), 0, 2)};
    QTest::newRow("every register area is its own")
        << Scenario{wr("D", 0, "0102", 2), wr("F", 0, "0304", 2), wr("RT", 0, "0506", 2), wr("RC", 0, "0708", 2),
                    rd("R", 0, 2, "0000"), rd("D", 0, 2, "0102"), rd("F", 0, 2, "0304"), rd("RT", 0, 2, "0506"),
                    rd("RC", 0, 2, "0708")};
    QTest::newRow("bits of X live in WX")
        << Scenario{wr("X", 17, "010001", 3), rd("WX", 16, 2, "0A00"), rd("X", 17, 3, "010001"),
                    rd("WX", 0, 2, "0000"), rd("WY", 16, 2, "0000"), rd("Y", 17, 3, "000000")};
    QTest::newRow("words of WC seen as bits of C")
        << Scenario{wr("WC", 16, "0180", 2), rd("C", 16, 16, "01" + zeros(14) + "01"), rd("T", 16, 16, zeros(16))};
    QTest::newRow("any non-zero byte sets a bit")
        << Scenario{wr("M", 0, "02FF", 2), rd("WM", 0, 2, "0300"), rd("M", 0, 3, "010100")};
    QTest::newRow("a zero byte clears a bit")
        << Scenario{wr("WS", 0, "FFFF", 2), wr("S", 4, "00", 1), rd("WS", 0, 2, "EFFF")};
    QTest::newRow("bit write takes every byte of ba")
        << Scenario{wr("X", 0, "010101", 1), rd("WX", 0, 2, "0700")};
    QTest::newRow("word write takes len bytes of ba")
        << Scenario{wr("R", 0, "11223344", 2), rd("R", 0, 4, "11220000")};
    QTest::newRow("DRC apart from RC")
        << Scenario{wr("DRC", 200, "01020304", 4), rd("DRC", 200, 4, "01020304"), rd("RC", 200, 4, zeros(4)),
                    rd("RC", 400, 4, zeros(4)), wr("DRC", 201, "05060708", 4),
                    rd("DRC", 200, 8, "0102030405060708"), wr("RC", 200, "FFFF", 2), rd("DRC", 200, 2, "0102")};
    QTest::newRow("area missing")
        << Scenario{rd("DD", 0, 2, "", offline_refused), rd("x", 0, 1, "", offline_refused),
                    rd("r", 0, 2, "", offline_refused), rd("", 0, 2, "", offline_refused),
                    wr("DR", 0, "0100", 2, offline_refused), wr("DWX", 0, "0100", 2, offline_refused),
                    rd("R", 0, 2, "0000")};
    QTest::newRow("misaligned word address")
        << Scenario{wr("WX", 0, "AAAA", 2), rd_any("WX", 8, 2, offline_refused), rd_any("WT", 1, 4, offline_refused),
                    wr("WX", 8, "FFFF", 2, offline_refused), rd("WX", 0, 4, "AAAA0000"), rd("X", 0, 2, "0001")};
    QTest::newRow("nothing to read or write")
        << Scenario{rd("X", 5, 0, ""), wr("X", 5, "", 0), rd("R", 5, 0, ""), wr("R", 5, "", 0), rd("WX", 0, 2, "0000")};
    QTest::newRow("last addresses of each area")
        << Scenario{wr("R", 65534, "ABCD", 2), rd("R", 65534, 2, "ABCD"), rd("RT", 9998, 2, "0000"),
                    rd("DRC", 4998, 4, zeros(4)), rd("WX", last_word, 2, "0000"), wr("X", last_bit, "01", 1),
                    rd("WX", last_word, 2, "0080"), rd("X", last_bit, 1, "01")};
    QTest::newRow("negative address")
        << Scenario{rd("R", -1, 2, "", offline_refused), rd("X", -1, 1, "", offline_refused),
                    rd("WX", -16, 2, "", offline_refused), rd("R", INT_MIN, 2, "", offline_refused),
                    wr("R", -1, "0102", 2, offline_refused), wr("X", -1, "01", 1, offline_refused),
                    rd("R", 0, 2, "0000"), rd("WX", 0, 2, "0000")};
    QTest::newRow("negative len")
        << Scenario{rd("R", 0, -1, "", offline_refused), rd("X", 0, -1, "", offline_refused),
                    wr("R", 0, "0102", -2, offline_refused), rd("R", 0, 2, "0000")};
    QTest::newRow("span past the area")
        << Scenario{rd("R", 65534, 4, "", offline_refused), rd("R", 65535, 2, "", offline_refused),
                    rd("RT", 9998, 4, "", offline_refused), rd("DRC", 4999, 4, "", offline_refused),
                    rd("WX", bits_in_word_area, 2, "", offline_refused), rd("X", last_bit, 2, "", offline_refused),
                    wr("R", 65535, "0102", 2, offline_refused), wr("DRC", 4998, "01020304050607", 7, offline_refused),
                    rd("DRC", 4998, 4, zeros(4))};
    QTest::newRow("bit write leaving the area")
        << Scenario{wr("Y", last_bit, "0101", 1, offline_refused), rd("WY", last_word, 2, "0000")};
    QTest::newRow("write data shorter than len")
        << Scenario{wr("R", 0, "0102", 4, offline_refused), wr("WX", 0, "01", 2, offline_refused),
                    wr("DRC", 0, "", 4, offline_refused), rd("R", 0, 4, zeros(4)), rd("WX", 0, 2, "0000")};
    QTest::newRow("huge values")
        << Scenario{rd("R", 0, INT_MAX, "", offline_refused), rd("X", 0, INT_MAX, "", offline_refused),
                    rd("WX", 8, INT_MAX, "", offline_refused), rd("R", INT_MAX, 2, "", offline_refused),
                    rd("DRC", INT_MAX, 4, "", offline_refused), rd("X", INT_MAX, 1, "", offline_refused),
                    rd("WX", INT_MAX - 15, 2, "", offline_refused), wr("X", INT_MAX, "01", 1, offline_refused),
                    wr("R", 0, "0102", INT_MAX, offline_refused), wr("R", INT_MAX, "0102", 2, offline_refused)};
    // clang-format on
}

void PluginHostTest::offline_answers()
{
    QFETCH(Scenario, steps);
    DriverHandle driver = create_offline_driver("offline");
    HostSignals host;
    QVERIFY(host.connect_to(driver.get()));
    QSignalSpy answers(driver.get(), signal_text(response).constData());
    QVERIFY(answers.isValid());
    QSignalSpy events(driver.get(), signal_text(event_response).constData());
    QVERIFY(events.isValid());

    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        const QString unit = QStringLiteral("unit-%1").arg(i);
        const QString link = QStringLiteral("link-%1").arg(i);
        const QByteArray sent = step.ba;
        if (step.kind == Step::Read)
            emit host.SigGetValuesByteArray(unit, link, step.station, step.type, step.addr, step.len, 16, 1);
        else
            emit host.SigSetValuesByteArray(unit, link, step.station, step.type, step.addr, sent, step.len, 16, 1);

        const QByteArray context = QByteArray::number(i) + ": " + step.type.toLatin1() + " "
                                   + QByteArray::number(step.addr) + " len " + QByteArray::number(step.len);
        QVERIFY2(answers.count() == i + 1, context.constData());  // one answer, before the emit returns
        const QList<QVariant> answer = answers.at(i);
        QCOMPARE(answer.at(0).toString(), unit);
        QCOMPARE(answer.at(1).toString(), link);
        QVERIFY2(answer.at(3).toInt() == step.status,
                 (context + " status " + QByteArray::number(answer.at(3).toInt(), 16)).constData());
        const QByteArray bytes = answer.at(2).toByteArray();
        if (step.kind == Step::Write)
            QVERIFY2(bytes == sent, context.constData());
        else if (step.answer_size_only)
            QVERIFY2(bytes.size() == step.len, context.constData());
        else
            QVERIFY2(bytes == step.answer, (context + " answered " + bytes.toHex()).constData());
    }
    QCoreApplication::processEvents();
    QCOMPARE(answers.count(), steps.size());  // nothing arrives later
    QCOMPARE(events.count(), 0);
}

void PluginHostTest::refused_write_answers_host_bytes()
{
    // The answer of a write is the host's ba as it arrived, whatever the memory did with it.
    DriverHandle driver = create_offline_driver("write");
    HostSignals host;
    QVERIFY(host.connect_to(driver.get()));
    QSignalSpy answers(driver.get(), signal_text(response).constData());
    const QByteArray ba = QByteArray::fromHex("0102");
    emit host.SigSetValuesByteArray("u", "l", 1, "DD", 0, ba, 2, 16, 1);
    emit host.SigSetValuesByteArray("u", "l", 1, "R", 0, ba, 8, 16, 1);
    emit host.SigSetValuesByteArray("u", "l", 1, "R", 0, ba, 1, 16, 1);
    QCOMPARE(answers.count(), 3);
    for (const QList<QVariant> &answer : answers)
        QCOMPARE(answer.at(2).toByteArray(), ba);
    QCOMPARE(answers.at(0).at(3).toInt(), offline_refused);
    QCOMPARE(answers.at(1).at(3).toInt(), offline_refused);
    QCOMPARE(answers.at(2).at(3).toInt(), 0);
}

void PluginHostTest::offline_mixed_read_answers_at_once()
{
    DriverHandle driver = create_offline_driver("mix");
    HostSignals host;
    QVERIFY(host.connect_to(driver.get()));
    QSignalSpy answers(driver.get(), signal_text(response).constData());

    emit host.SigSetValuesByteArray("u", "l", 1, "R", 0, QByteArray::fromHex("0102"), 2, 16, 1);
    const QList<DataElementGroup> groups{{"R", 0, 1}, {"X", 3, 5}, {"DRC", 200, 1}};
    emit host.SigGetValuesByteArrayMix("{Mixer}", "line", 1, groups);
    emit host.SigGetValuesByteArrayMix("other", "line", 2, QList<DataElementGroup>());
    QCOMPARE(answers.count(), 3);
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(answers.at(i).at(2).toByteArray(), QByteArray());
        QCOMPARE(answers.at(i).at(3).toInt(), 0);
    }
    QCOMPARE(answers.at(1).at(0).toString(), QStringLiteral("{Mixer}"));
    QCOMPARE(answers.at(1).at(1).toString(), QStringLiteral("line"));
    QCOMPARE(driver->current_unit, QStringLiteral("other"));
    QCOMPARE(groups.at(1).type, QStringLiteral("X"));  // the host's list is left as it was
}

void PluginHostTest::offline_serves_unlisted_braced_unit()
{
    DriverHandle driver = create_offline_driver("units");
    QStringList units{"{Pump}"};
    driver->listed_units = &units;
    HostSignals host;
    QVERIFY(host.connect_to(driver.get()));
    QSignalSpy answers(driver.get(), signal_text(response).constData());
    emit host.SigGetValuesByteArray("{Boiler}", "l", 1, "R", 0, 2, 16, 1);
    emit host.SigGetValuesByteArrayMix("{Boiler}", "l", 1, QList<DataElementGroup>{{"R", 0, 1}});
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(0).at(3).toInt(), 0);
    QCOMPARE(answers.at(0).at(2).toByteArray(), QByteArray(2, '\0'));
    QCOMPARE(answers.at(1).at(3).toInt(), 0);
    QCOMPARE(units, QStringList{"{Pump}"});
}

void PluginHostTest::current_unit_follows_requests()
{
    DriverHandle driver = create_offline_driver("current");
    QCOMPARE(driver->current_unit, QString(""));
    QVERIFY(!driver->current_unit.isNull());
    QVERIFY(driver->listed_units == nullptr);

    HostSignals host;
    QVERIFY(host.connect_to(driver.get()));
    emit host.SigGetValuesByteArray("{Boiler}", "l", 1, "R", 0, 2, 16, 1);
    QCOMPARE(driver->current_unit, QStringLiteral("{Boiler}"));
    emit host.SigSetValuesByteArray("Pump", "l", 1, "DD", 0, QByteArray(2, '\1'), 2, 16, 1);  // refused
    QCOMPARE(driver->current_unit, QStringLiteral("Pump"));
    emit host.SigGetValuesByteArrayMix("Mixer", "l", 1, QList<DataElementGroup>());
    QCOMPARE(driver->current_unit, QStringLiteral("Mixer"));
}

void PluginHostTest::slot_invoked_by_name_serves_request()
{
    DriverHandle driver = create_offline_driver("by name");
    QSignalSpy answers(driver.get(), signal_text(response).constData());
    QVERIFY(QMetaObject::invokeMethod(driver.get(), "SlotSetValuesByteArray", Qt::DirectConnection, Q_ARG(QString, "u"),
                                      Q_ARG(QString, "l"), Q_ARG(int, 4), Q_ARG(QString, "D"), Q_ARG(int, 7),
                                      Q_ARG(QByteArray, QByteArray::fromHex("BEEF")), Q_ARG(int, 2), Q_ARG(int, 16),
                                      Q_ARG(int, 1)));
    QVERIFY(QMetaObject::invokeMethod(driver.get(), "SlotGetValuesByteArray", Qt::DirectConnection, Q_ARG(QString, "u"),
                                      Q_ARG(QString, "l"), Q_ARG(int, 4), Q_ARG(QString, "D"), Q_ARG(int, 7),
                                      Q_ARG(int, 2), Q_ARG(int, 16), Q_ARG(int, 1)));
    QCOMPARE(answers.count(), 2);
    QCOMPARE(answers.at(1).at(2).toByteArray(), QByteArray::fromHex("BEEF"));
    QCOMPARE(answers.at(1).at(3).toInt(), 0);
}

void PluginHostTest::base_declaration_reaches_no_slot()
{
    // The driver's own connections bind its re-declared request signals; the
    // base class's declarations of them stay unconnected.
    DriverHandle driver = create_offline_driver("base");
    QSignalSpy answers(driver.get(), signal_text(response).constData());
    const QMetaObject *base = driver->metaObject()->superClass();
    const int base_read = base->indexOfSignal(request_read);
    QVERIFY(base_read >= 0);
    QVERIFY(driver->metaObject()->indexOfSignal(request_read) != base_read);

    QString unit("u"), link("l"), type("R");
    int station = 1, addr = 0, len = 2, data_bits = 16, type_count = 1;
    void *args[] = {nullptr, &unit, &link, &station, &type, &addr, &len, &data_bits, &type_count};
    QMetaObject::activate(driver.get(), base, base_read - base->methodOffset(), args);
    QCOMPARE(answers.count(), 0);

    QVERIFY(QMetaObject::invokeMethod(driver.get(), "SigGetValuesByteArray", Qt::DirectConnection, Q_ARG(QString, unit),
                                      Q_ARG(QString, link), Q_ARG(int, station), Q_ARG(QString, type), Q_ARG(int, addr),
                                      Q_ARG(int, len), Q_ARG(int, data_bits), Q_ARG(int, type_count)));
    QCOMPARE(answers.count(), 1);
}

void PluginHostTest::queued_requests_from_another_thread()
{
    // Requests activated in another thread are served in the driver's thread,
    // once each. The host registers the list type a queued mixed read carries.
    qRegisterMetaType<QList<DataElementGroup>>();
    DriverHandle driver = create_offline_driver("queued");
    HostSignals host;
    QVERIFY(host.connect_to(driver.get()));
    AnswerThreads threads;
    QVERIFY(QObject::connect(driver.get(), signal_text(response).constData(), &threads,
                             SLOT(record(QString, QString, QByteArray, int)), Qt::DirectConnection));
    QSignalSpy answers(driver.get(), signal_text(response).constData());

    std::unique_ptr<QThread> sender(QThread::create([&host] {
        emit host.SigSetValuesByteArray("u", "l", 3, "F", 20, QByteArray::fromHex("1234"), 2, 16, 1);
        emit host.SigGetValuesByteArray("u", "l", 3, "F", 20, 2, 16, 1);
        emit host.SigGetValuesByteArrayMix("u", "l", 3, QList<DataElementGroup>{{"F", 20, 1}});
    }));
    sender->start();
    QVERIFY(sender->wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 3, 30000);
    QCOMPARE(threads.seen, QVector<QThread *>(3, QThread::currentThread()));
    QCOMPARE(answers.at(1).at(2).toByteArray(), QByteArray::fromHex("1234"));
    QCOMPARE(answers.at(2).at(2).toByteArray(), QByteArray());
    QCOMPARE(answers.at(2).at(3).toInt(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(answers.count(), 3);
}

QTEST_GUILESS_MAIN(PluginHostTest)
#include "plugin_host_test.moc"
