// SPDX-License-Identifier: Apache-2.0
// krelt-sim on its links: a socat pty pair as a serial line, bad input of every kind on TCP and
// serial, clients that vanish, a serial line that goes away, and SIGINT/SIGTERM/SIGHUP.
#include "tests/sim/sim_client.h"
#include "tests/sim/sim_frames.h"
#include "tests/support_common/pty_pair.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace krelt::test;

namespace {

// Loaded by the tests that expect nonzero values. The fixed replies below depend on it: 1 2 3
// 0xFFFF come back as 000100020003FFFF, so changing a value here means recomputing those replies
// and their sums.
const QByteArray registers = "1 R100 1 2 3 0xFFFF\n1 WX0 0x00A8\n1 DRC200 0x0009ABCD\n";
using sim_frames::read_reply;
using sim_frames::read_request;  // R100 to R103
// The two characters before the end character are the low byte of the sum of all bytes before
// them, start character included: here the sum is 0x584, so they read 84. The reply holds three
// values in request order: R100 and R101 (00010002), WX0 (00A8) and DRC200 (0009ABCD), with its
// own sum ending in 28.
const QByteArray mixed_request = "\x02"
                                 "011503"
                                 "02>0064"
                                 "010"
                                 "0000"
                                 "01|0000"
                                 "84"
                                 "\x03";
const QByteArray mixed_reply = "\x02"
                               "0115"
                               "0"
                               "00010002"
                               "00A8"
                               "0009ABCD"
                               "28"
                               "\x03";

// The same seed gives the same bytes on each run, so a failure found with one seed can be
// repeated.
QByteArray random_bytes(int size, unsigned seed)
{
    // The standard fixes this generator's sequence for a given seed. Taking the low byte directly,
    // without a distribution, keeps the bytes the same across standard libraries too.
    std::mt19937 random(seed);
    QByteArray out(size, '\0');
    for (char &c : out)
        c = char(random() & 0xFF);
    return out;
}

// Collects until `bytes` ends with `tail` (replies to frames hidden in random input may come first).
QByteArray read_until_tail(QIODevice &device, const QByteArray &tail)
{
    QByteArray bytes;
    // One deadline covers the whole collection, so input that trickles in cannot keep extending
    // the wait.
    QDeadlineTimer deadline(reply_wait_ms);
    // Asking for one byte at a time lets the tail be checked as the bytes come in. The lower bound
    // of 1 ms covers a deadline that runs out between the loop's test and the call.
    while (!bytes.endsWith(tail) && !deadline.hasExpired())
        bytes += read_bytes(device, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    // After a timeout this returns whatever came, without the tail, so callers have to test
    // endsWith again.
    return bytes;
}

// A raw client that sends `request`, ends its sending side (shutdown for writing) and reads until
// the simulator closes. `closed` tells whether it did within the wait.
QByteArray half_closed_exchange(const SimProcess &sim, const QByteArray &request, bool *closed)
{
    *closed = false;
    // Plain socket calls are used here because they can end the sending side alone. SOCK_CLOEXEC
    // keeps the descriptor out of programs the test process executes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    ::inet_pton(AF_INET, sim.host().toLatin1().constData(), &address.sin_addr);
    QByteArray got;
    // The steps run in order and the first failure skips the rest; a send that takes just part of
    // the request counts as a failure. MSG_NOSIGNAL turns a vanished peer into an error return
    // instead of a SIGPIPE that would end the test program.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()
        || ::shutdown(fd, SHUT_WR) != 0) {
        // A failed socket() leaves -1 here, which must not be passed to close.
        if (fd >= 0)
            ::close(fd);
        // The caller sees an empty result with `closed` still false, so a setup failure cannot
        // pass for a finished exchange.
        return got;
    }
    QDeadlineTimer deadline(reply_wait_ms);
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted poll both go round again; the deadline in the loop
        // condition decides when to give up.
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero from recv means the peer ended the connection in order, and sets `closed`. A
        // negative result, such as a reset, ends the loop too but leaves `closed` false.
        if (n <= 0) {
            *closed = n == 0;
            break;
        }
        got.append(chunk, int(n));
    }
    ::close(fd);
    // Bytes received before a reset or a timeout are still returned, so the comparison in the
    // caller shows how far the reply got.
    return got;
}

// Speed, parity and stop bits stay at the QSerialPort defaults, even when the simulator is given
// others, because a pty passes bytes without real line timing. On failure the reason is left in
// port.errorString().
bool open_port(QSerialPort &port, const QString &name)
{
    port.setPortName(name);
    return port.open(QIODevice::ReadWrite);
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test starts its own simulator process, so registers written by one
// test do not reach the next.
class SimLinksTest : public QObject
{
    Q_OBJECT

private slots:
    void serial_examples_data();
    void serial_examples();
    void serial_garbage();
    void tcp_half_frames();
    void tcp_oversized_frames();
    void tcp_random_input();
    void client_gone_before_reply();
    void client_that_never_reads();
    void half_close_gets_every_reply_data();
    void half_close_gets_every_reply();
    void serial_line_lost_data();
    void serial_line_lost();
    void signals_end_cleanly_data();
    void signals_end_cleanly();
    void help_lists_every_option();
    void help_lists_exit_codes();
    void version_data();
    void version();
    void link_that_cannot_be_opened_data();
    void link_that_cannot_be_opened();
    void load_file_refused_data();
    void load_file_refused();
};

void SimLinksTest::serial_examples_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("line");
    // The empty list passes no line options, so this row runs on the simulator's defaults.
    QTest::newRow("9600 8N1") << QStringList{};
    QTest::newRow("19200 8E1") << QStringList{"--baud", "19200", "--parity", "even"};
    // Seven data bits are enough because the frames exchanged here hold characters below 0x80; the
    // highest is the bar in the mixed request, 0x7C.
    QTest::newRow("38400 7O2") << QStringList{"--baud", "38400", "--data-bits", "7", "--parity", "odd", "--stop-bits", "2"};
    // clang-format on
}

void SimLinksTest::serial_examples()
{
    QFETCH(QStringList, line);
    // Declared before the simulator, so it is destroyed after it and the line does not vanish
    // under a running process.
    PtyPair pty;
    QVERIFY2(pty.start(), pty.error_text());
    auto file = load_file(registers);
    SimProcess sim;
    QVERIFY2(sim.start(QStringList{"--serial", pty.first(), "--load", file->fileName()} + line), sim.error_text());
    QCOMPARE(sim.first_line(), "serving " + pty.first().toLocal8Bit());
    QSerialPort port;
    QVERIFY2(open_port(port, pty.second()), qPrintable(port.errorString()));
    port.write(read_request);
    QCOMPARE(read_bytes(port, read_reply.size(), reply_wait_ms), read_reply);
    port.write(mixed_request);
    QCOMPARE(read_bytes(port, mixed_reply.size(), reply_wait_ms), mixed_reply);
    // Writes BEEF to R100, over the 1 from the load file. The read further down must then return
    // BEEF, which shows that the write changed the register and was not just acknowledged.
    port.write(with_sum("\x02"
                        "014701R00100BEEF"));
    // Nine characters make the shortest good reply: start, four for station and command, the 0,
    // two for the sum, end.
    QCOMPARE(read_bytes(port, 9, reply_wait_ms), with_sum("\x02"
                                                          "0147"
                                                          "0"));
    port.write(with_sum("\x02"
                        "014601R00100"));
    // One register adds four hex digits to the nine characters of an empty reply, hence 13.
    QCOMPARE(read_bytes(port, 13, reply_wait_ms), with_sum("\x02"
                                                           "0146"
                                                           "0"
                                                           "BEEF"));
    QVERIFY(sim.stop());
}

void SimLinksTest::serial_garbage()
{
    PtyPair pty;
    QVERIFY2(pty.start(), pty.error_text());
    auto file = load_file(registers);
    SimProcess sim;
    QVERIFY2(sim.start({"--serial", pty.first(), "--load", file->fileName()}), sim.error_text());
    QSerialPort port;
    QVERIFY2(open_port(port, pty.second()), qPrintable(port.errorString()));
    const QByteArray noise = random_bytes(64 * 1024, 7);
    // The 64 KiB go out in 16 pieces of 4096 bytes, and replies are drained after each piece so
    // that they do not pile up on the line.
    for (int at = 0; at < noise.size(); at += 4096) {
        port.write(noise.mid(at, 4096));
        port.waitForBytesWritten(reply_wait_ms);
        port.readAll();  // refusals of frames that happen to be in the noise
    }
    port.write("\x02"
               "0146");  // a half frame: the next start character begins anew
    port.write(read_request);
    // Late replies to frames within the noise may still come first, so only the end of what
    // arrives is compared, not a fixed number of bytes.
    QVERIFY(read_until_tail(port, read_reply).endsWith(read_reply));
    QVERIFY(sim.running());
    QVERIFY(sim.stop());
}

void SimLinksTest::tcp_half_frames()
{
    auto file = load_file(registers);
    SimProcess sim;
    // The trace goes to stderr, and the waits below depend on its lines.
    QVERIFY2(sim.start({"--trace", "--load", file->fileName()}), sim.error_text());
    {
        // The block's end destroys the socket and with it the connection, after 7 of the request's
        // 16 characters.
        auto quitter = connect_to(sim);  // half a frame, then gone
        QVERIFY(quitter);
        quitter->write(read_request.left(7));
        quitter->waitForBytesWritten(reply_wait_ms);
    }
    // Makes sure the simulator has dealt with the loss before the next clients connect.
    QVERIFY(sim.wait_for_stderr("tcp#1 close"));
    auto a = connect_to(sim);
    auto b = connect_to(sim);
    QVERIFY(a && b);
    // a's frame in two parts with b's whole exchange in between: each client has its own frame
    a->write(mixed_request.left(10));
    a->waitForBytesWritten(reply_wait_ms);
    // If clients shared one frame buffer, b's start character would discard the ten characters a
    // has already sent, and a's reply below would not come.
    QCOMPARE(exchange(*b, read_request, read_reply.size()), read_reply);
    QCOMPARE(exchange(*a, mixed_request.mid(10), mixed_reply.size()), mixed_reply);
    // an end character alone, and a frame cut short by the next start character
    QCOMPARE(exchange(*a, "\x03" + read_request.left(9) + read_request, read_reply.size()), read_reply);
    // The ten bytes are the lone end character plus the nine characters of the cut frame, its
    // start character included.
    QVERIFY2(sim.wait_for_stderr("drop <ETX><STX>014604R0  (10 bytes outside a frame)"), sim.stderr_text().constData());
    QVERIFY(sim.stop());
}

void SimLinksTest::tcp_oversized_frames()
{
    auto file = load_file(registers);
    SimProcess sim;
    QVERIFY2(sim.start({"--load", file->fileName()}), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);
    // A start character and 100000 bytes without an end: dropped at the limit, not kept.
    socket->write("\x02" + QByteArray(100000, 'A'));
    // The exact comparison also shows that nothing was sent for the oversized input, since such a
    // reply would arrive ahead of this one.
    QCOMPARE(exchange(*socket, read_request, read_reply.size()), read_reply);
    // An overlong frame with its end character gets no reply; the frame after it does.
    socket->write("\x02" + QByteArray(20000, '0') + "\x03");
    QCOMPARE(exchange(*socket, read_request, read_reply.size()), read_reply);
    QVERIFY(sim.stop());
}

void SimLinksTest::tcp_random_input()
{
    auto file = load_file(registers);
    SimProcess sim;
    QVERIFY2(sim.start({"--trace", "--load", file->fileName()}), sim.error_text());
    // Each of the four connections sends 256 KiB of noise and then a good request, which must
    // still be answered on that same connection.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        auto socket = connect_to(sim);
        QVERIFY(socket);
        socket->write(random_bytes(256 * 1024, seed));
        socket->write(read_request);
        QVERIFY(read_until_tail(*socket, read_reply).endsWith(read_reply));
    }
    // random bytes and then a closed connection, many times, leave it serving
    for (unsigned seed = 10; seed < 30; ++seed) {
        auto socket = connect_to(sim);
        QVERIFY(socket);
        socket->write(random_bytes(1000, seed));
        // write() just queues the data in Qt's buffer; without this wait the socket could be
        // destroyed before the bytes leave.
        socket->waitForBytesWritten(reply_wait_ms);
    }
    auto last = connect_to(sim);
    QVERIFY(last);
    QCOMPARE(exchange(*last, mixed_request, mixed_reply.size()), mixed_reply);
    QVERIFY(sim.running());
    QVERIFY(sim.stop());
}

void SimLinksTest::client_gone_before_reply()
{
    auto file = load_file(registers);
    SimProcess sim;
    // The option's form is split:PIECES:MS, so the reply is sent in four pieces and is still
    // incomplete when the client leaves after the first.
    QVERIFY2(sim.start({"--trace", "--fault", "split:4:200", "--load", file->fileName()}), sim.error_text());
    {
        auto gone = connect_to(sim);
        QVERIFY(gone);
        gone->write(read_request);
        gone->waitForBytesWritten(reply_wait_ms);
        QVERIFY(!read_bytes(*gone, 1, reply_wait_ms).isEmpty());  // the first piece came; then it leaves
    }
    QVERIFY(sim.wait_for_stderr("tcp#1 close"));
    auto next = connect_to(sim);
    QVERIFY(next);
    // The split setting applies to the whole process, so this client's reply may also arrive in
    // pieces and has to be gathered to its full length.
    QCOMPARE(exchange(*next, read_request, read_reply.size()), read_reply);
    QVERIFY(sim.stop());
}

// A client sends far more requests than it reads replies: the others are served meanwhile, and
// its own replies all come once it reads.
void SimLinksTest::client_that_never_reads()
{
    // No load file is given, so the registers read as zero and the expected replies below consist
    // of 0 digits.
    SimProcess sim;
    QVERIFY2(sim.start(), sim.error_text());
    auto flooder = connect_to(sim);
    QVERIFY(flooder);
    const QByteArray big_read = with_sum("\x02"
                                         "014600R00000");  // 256 registers: 1033 reply bytes
    // 256 registers of four hex digits give 1024 characters, and the nine around them make 1033.
    const QByteArray big_reply = with_sum("\x02"
                                          "0146"
                                          "0"
                                          + QByteArray(1024, '0'));
    constexpr int requests = 8000;  // some 8 MB of replies
    // The requests come to 8000 x 16 = 128000 bytes, the replies to 8000 x 1033 = 8264000, so the
    // simulator has to hold back or store replies while this client is not reading.
    flooder->write(big_read.repeated(requests));
    auto other = connect_to(sim);
    QVERIFY(other);
    // Asked for while the flooder's replies are unread: the simulator must not block on one
    // client's full socket.
    QCOMPARE(exchange(*other, read_request, 25), with_sum("\x02"
                                                          "0146"
                                                          "0"
                                                          "0000000000000000"));
    // Two minutes instead of the usual wait, because of the amount of data.
    const QByteArray replies = read_bytes(*flooder, requests * big_reply.size(), 120000);
    // Checked before the content, so a shortfall is reported as two numbers.
    QCOMPARE(replies.size(), requests * big_reply.size());
    QVERIFY(replies == big_reply.repeated(requests));
    QVERIFY(sim.stop());
}

void SimLinksTest::half_close_gets_every_reply_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    // Tells whether the request took effect: 0001 is the loaded value, BEEF the written one.
    QTest::addColumn<QByteArray>("r100");  // R100 as read afterwards by another client

    const QByteArray write_request = with_sum("\x02" "014701R00100BEEF");
    const QByteArray write_reply = with_sum("\x02" "0147" "0");
    QTest::newRow("read") << QStringList{} << read_request << read_reply << QByteArray("0001");
    QTest::newRow("write") << QStringList{} << write_request << write_reply << QByteArray("BEEF");
    QTest::newRow("read, delayed") << QStringList{"--fault", "delay:300"} << read_request << read_reply
                                   << QByteArray("0001");
    QTest::newRow("write, delayed") << QStringList{"--fault", "delay:300"} << write_request << write_reply
                                    << QByteArray("BEEF");
    QTest::newRow("read, split") << QStringList{"--fault", "split:3:100"} << read_request << read_reply
                                 << QByteArray("0001");
    QTest::newRow("read, paced") << QStringList{"--pace", "4800"} << read_request << read_reply << QByteArray("0001");
    // The write comes last, so both reads still report R100 as 0001, while the later client finds
    // BEEF. The replies must also come in the order of the requests.
    QTest::newRow("three at once, delayed and paced")
        << QStringList{"--fault", "delay:100", "--pace", "9600"} << read_request + mixed_request + write_request
        << read_reply + mixed_reply + write_reply << QByteArray("BEEF");
    // The six characters left over can never become a frame once the client has stopped sending,
    // so they must neither earn a reply nor keep the connection open.
    QTest::newRow("a half frame after a read") << QStringList{} << read_request + read_request.left(6) << read_reply
                                               << QByteArray("0001");
    // clang-format on
}

// A client that half-closes after its request still gets every reply it is owed, then the
// simulator closes the connection (and serves the next client).
void SimLinksTest::half_close_gets_every_reply()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, r100);
    auto file = load_file(registers);
    SimProcess sim;
    QVERIFY2(sim.start(QStringList{"--trace", "--load", file->fileName()} + args), sim.error_text());
    bool closed = false;
    // Reading goes on until the close, so surplus bytes after the reply fail the comparison just
    // as missing ones do.
    QCOMPARE(half_closed_exchange(sim, request, &closed), reply);
    QVERIFY(closed);
    // The closed connection and the trace reach the test by separate ways; waiting for this line
    // makes the copy of the trace taken next complete enough to check the order.
    QVERIFY(sim.wait_for_stderr("tcp#1 close"));
    const QByteArray trace = sim.stderr_text();
    // The last transmission must be logged before the close, which rules out closing first and
    // dropping queued replies.
    QVERIFY2(trace.lastIndexOf("tcp#1 tx") < trace.indexOf("tcp#1 close"), trace.constData());
    QVERIFY(trace.contains("tcp#1 eof"));
    auto next = connect_to(sim);
    QVERIFY(next);
    // Only the first of the four values depends on the row; after a write the digits are
    // BEEF00020003FFFF.
    const QByteArray after = with_sum("\x02"
                                      "0146"
                                      "0"
                                      + r100 + "00020003FFFF");
    QCOMPARE(exchange(*next, read_request, after.size()), after);
    QVERIFY(sim.stop());
}

// The serial line vanishes (socat ends): the simulator goes on serving TCP, or ends without it.
void SimLinksTest::serial_line_lost_data()
{
    // clang-format off
    QTest::addColumn<bool>("tcp");
    QTest::newRow("with tcp") << true;
    QTest::newRow("serial only") << false;
    // clang-format on
}

void SimLinksTest::serial_line_lost()
{
    QFETCH(bool, tcp);
    // Held by pointer so that the line can be ended in the middle of the test by reset().
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->start(), pty->error_text());
    auto file = load_file(registers);
    SimProcess sim;
    QStringList args{"--trace", "--serial", pty->first(), "--load", file->fileName()};
    // Port 0 lets the system pick a free port, so the test does not collide with other programs.
    if (tcp)
        args << "--tcp"
             << "127.0.0.1:0";
    QVERIFY2(sim.start(args), sim.error_text());
    {
        // The block closes the test's end first, after one good exchange has shown that the line
        // worked before it was lost.
        QSerialPort port;
        QVERIFY2(open_port(port, pty->second()), qPrintable(port.errorString()));
        port.write(read_request);
        QCOMPARE(read_bytes(port, read_reply.size(), reply_wait_ms), read_reply);
    }
    // Copied now, because the pair no longer exists when the message is compared.
    const QByteArray device = pty->first().toLocal8Bit();
    pty.reset();
    QVERIFY(sim.wait_for_stderr("krelt-sim: serial line " + device + " lost (hang-up)"));
    // With no other link left the simulator ends by itself with code 1, so there is nothing to
    // stop.
    if (!tcp) {
        QVERIFY(sim.process().waitForFinished(reply_wait_ms));
        QCOMPARE(sim.process().exitCode(), 1);
        return;
    }
    QVERIFY(sim.first_line().startsWith("listening on 127.0.0.1:"));
    auto socket = connect_to(sim);
    QVERIFY(socket);
    QCOMPARE(exchange(*socket, read_request, read_reply.size()), read_reply);
    QVERIFY(sim.running());
    QVERIFY(sim.stop());
}

void SimLinksTest::signals_end_cleanly_data()
{
    // clang-format off
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<bool>("serial");
    QTest::newRow("SIGTERM, tcp") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, tcp") << int(SIGINT) << false;
    QTest::newRow("SIGTERM, serial") << int(SIGTERM) << true;
    QTest::newRow("SIGINT, serial") << int(SIGINT) << true;
    QTest::newRow("SIGHUP, tcp") << int(SIGHUP) << false;  // a closed terminal
    QTest::newRow("SIGHUP, serial") << int(SIGHUP) << true;
    // clang-format on
}

// With a client connected, a half frame pending and a delayed reply queued.
void SimLinksTest::signals_end_cleanly()
{
    QFETCH(int, signal_number);
    QFETCH(bool, serial);
    PtyPair pty;
    // A delay of a minute keeps the reply queued while the signal is sent, so a clean end cannot
    // come from having nothing left to do.
    QStringList args{"--trace", "--fault", "delay:60000"};
    if (serial) {
        QVERIFY2(pty.start(), pty.error_text());
        args << "--serial" << pty.first();
    }
    SimProcess sim;
    QVERIFY2(sim.start(args), sim.error_text());
    QSerialPort port;
    std::unique_ptr<QTcpSocket> socket;
    // Serial port and socket are both QIODevices, so the rest of the test is the same for either
    // link.
    QIODevice *device = nullptr;
    if (serial) {
        QVERIFY2(open_port(port, pty.second()), qPrintable(port.errorString()));
        device = &port;
    } else {
        socket = connect_to(sim);
        QVERIFY(socket);
        device = socket.get();
    }
    // One whole request to be delayed, then the first five characters of another to leave a frame
    // unfinished.
    device->write(read_request + read_request.left(5));
    // Shows that the request was received and its reply held back. A signal sent earlier could
    // reach an idle simulator and test less.
    QVERIFY(sim.wait_for_stderr("fault  (delay:60000)"));
    QVERIFY(sim.signal_and_wait(signal_number));
    // The message carries the plain signal number, 15 for SIGTERM for example.
    QVERIFY(sim.stderr_text().contains("stopping on signal " + QByteArray::number(signal_number)));
}

void SimLinksTest::help_lists_every_option()
{
    QProcess sim;
    // Run directly, since with this option the program prints and ends instead of serving a link.
    sim.start(QStringLiteral(KRELT_SIM_PATH), {"--help"});
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray help = sim.readAllStandardOutput();
    // Looks for each text anywhere in the help; on failure the missing option is the message.
    for (const char *option :
         {"--tcp",      "--serial",    "--baud",          "--data-bits",     "--parity",      "--stop-bits",
          "--stations", "--load",      "--fault silence", "delay:MS",        "delay:MIN-MAX", "error:N",
          "bad-sum",    "bad-station", "truncate[:N]",    "split:PIECES:MS", "garbage:N",     "--fault-rate",
          "--seed",     "--pace BAUD", "--no-pace",       "--trace",         "--help"})
        QVERIFY2(help.contains(option), option);
}

void SimLinksTest::help_lists_exit_codes()
{
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), {"-h"});
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(sim.readAllStandardOutput());
    // Takes everything after the heading, or an empty string if the heading is missing. The table
    // must therefore be the last part of the help, as any text after it would count as rows.
    const QString table = help.section(QStringLiteral("Exit codes:\n"), 1);
    QVERIFY2(!table.isEmpty(), qPrintable(help));
    const QStringList rows = table.split('\n', Qt::SkipEmptyParts);
    const QList<int> codes{0, 1, 2, 3, 5};
    // Compared before the loop, which would otherwise index past the end of a table that is too
    // short.
    QCOMPARE(rows.size(), codes.size());
    for (int i = 0; i < codes.size(); ++i)
        QVERIFY2(rows.at(i).startsWith(QStringLiteral("  %1  ").arg(codes[i])), qPrintable(rows.at(i)));
    // From here the index is the row, not the code: the fifth row, at index 4, describes code 5.
    QVERIFY(rows.at(0).contains("SIGHUP"));
    QVERIFY(rows.at(2).contains("--capture file"));
    QVERIFY(rows.at(3).contains("cannot be opened"));
    QVERIFY(rows.at(4).contains("--capture"));
}

void SimLinksTest::version_data()
{
    // clang-format off
    QTest::addColumn<QString>("option");
    QTest::newRow("--version") << "--version";
    QTest::newRow("-V") << "-V";
    // clang-format on
}

void SimLinksTest::version()
{
    QFETCH(QString, option);
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), {option});
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(sim.readAllStandardOutput());
    // The program names itself as installed: krelt-sim, or krelt-sim-qt6 in the Qt 6 build.
    const QString program = QRegularExpression::escape(QFileInfo(QStringLiteral(KRELT_SIM_PATH)).fileName());
    QVERIFY2(QRegularExpression("^" + program + " \\d+\\.\\d+ \\(Qt \\d+\\.\\d+\\.\\d+\\)\n$").match(out).hasMatch(),
             qPrintable(out));
    QVERIFY(sim.readAllStandardError().isEmpty());
}

void SimLinksTest::link_that_cannot_be_opened_data()
{
    // clang-format off
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("serial device") << false << QByteArray("krelt-sim: cannot open /nonexistent/tty");
    // The port is chosen at run time, so the expected text stops before it and the test compares
    // the start of the message.
    QTest::newRow("TCP port taken") << true << QByteArray("krelt-sim: cannot listen on 127.0.0.1:");
    // clang-format on
}

// As krelt does for a link it cannot open: exit code 3, and why.
void SimLinksTest::link_that_cannot_be_opened()
{
    QFETCH(bool, tcp);
    QFETCH(QByteArray, message);
    // Holds the port until the test ends, so the simulator's attempt to listen on the same address
    // fails. The serial row does not use it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const QStringList args = tcp ? QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())}
                                 : QStringList{"--serial", "/nonexistent/tty"};
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), args);
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 3);
    const QByteArray err = sim.readAllStandardError();
    QVERIFY2(err.startsWith(message), err.constData());
}

void SimLinksTest::load_file_refused_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");  // empty: /dev/zero, which never ends
    QTest::addColumn<QString>("reason");
    // The limit is 2 x 1024 x 1024 = 2097152 bytes. The count reported is one more, which is
    // enough to tell that the input is too long without looking for its end.
    QTest::newRow("a device that never ends") << QByteArray() << ": 2097153 bytes, more than the 2097152 bytes (2 MiB) a register file may have";
    // QByteArrayLiteral takes the length from the literal; a constructor from a plain C string
    // would stop at the NUL. An octal escape has at most three digits, so \0003 is a NUL followed
    // by the character 3, shown in the message as \x00 and then 3.
    QTest::newRow("a NUL byte") << QByteArrayLiteral("1 R100 1\n1 R101 2\0003\n") << ":2: not text: 1 R101 2\\x003";
    QTest::newRow("an escape sequence") << QByteArray("1 R100 \x1b[2J\n") << ":1: not text: 1 R100 \\x1b[2J";
    // clang-format on
}

// A load file is read as krelt reads a register file: bounded, and what does not print shown escaped.
void SimLinksTest::load_file_refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(text);
    // The simulator opens the file by name in another process, so the text must have left this
    // process's buffer first.
    file.flush();
    const QString path = text.isEmpty() ? QStringLiteral("/dev/zero") : file.fileName();
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), {"--tcp", "127.0.0.1:0", "--load", path});
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 2);
    const QString err = QString::fromUtf8(sim.readAllStandardError());
    // The message must name the path as it was given, followed directly by the row's reason, which
    // for bad text begins with the line number.
    QVERIFY2(err.startsWith(QStringLiteral("krelt-sim: ") + path + reason + QLatin1Char('\n')), qPrintable(err));
}

// Builds a main without a GUI application, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(SimLinksTest)
#include "sim_links_test.moc"
