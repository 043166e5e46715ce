// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/plc_peer.h"

#include "protocol/vocabulary.h"
#include "tools/sim/responder.h"

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krelt::test {

namespace {

// Plays the PLC's end of a TCP connection or serial device on a worker thread. serve() cuts the
// incoming bytes into frames, and handle_frame() records each one, then plays the script if there
// is one, or else works out the proper reply and sends it as the chosen fault dictates. The test's
// thread changes the script, fault and hook and reads the counters under one lock, and waits on
// one condition variable for progress. The descriptors and the mode flags are set before the
// worker starts, and the destructor joins it before closing anything.
const QByteArray marker_text = QByteArrayLiteral("\x02#SYNC#\x03");

// The peer's PLC holds values that follow from the address alone (peer_register_value and its
// kin) and forgets every write.
class PeerValues final : public krelt::sim::PointStore
{
public:
    bool holds(const krelt::RegisterType &type, qint64 addr) const override
    {
        return addr >= 0 && addr <= type.highest_address;
    }
    quint32 get(const krelt::RegisterType &type, int addr) const override
    {
        if (type.kind == krelt::PointKind::Bit)
            return peer_bit_value(addr) ? 1 : 0;
        return type.frame_digits() == 8 ? peer_double_value(addr) : peer_register_value(addr);
    }
    void set(const krelt::RegisterType &, int, quint32) override {}
};

// The simulator's reading of requests, with the peer's simpler manners: every refusal says
// error code 1, a count field must say the count itself (00 is refused, and so is a mixed
// read of 256 elements or more), a write is taken on its address text alone, a mixed read is
// served at any address, and single-area requests serve fewer prefixes.
const krelt::sim::RequestRules &peer_rules()
{
    // Built once on first use and then only read, so the workers of several peers can share it.
    static const krelt::sim::RequestRules rules = [] {
        krelt::sim::RequestRules r;
        r.refusal_code = '1';
        r.count_zero_means_256 = false;
        r.exact_address_width = true;
        r.element_count_modulo_256 = false;
        r.write_data_checked = false;
        r.mixed_range_checked = false;
        r.served_prefixes = {"DRC", "DR", "DD", "WX", "WY", "WM", "X", "Y", "M", "T", "C", "RT", "RC", "R", "D", "F"};
        return r;
    }();
    return rules;
}

// Shorter frames are no request: the peer lets them pass unanswered.
constexpr int shortest_request = 9;

QByteArray noise(int size)
{
    QByteArray out(size, '\0');
    // The fixed seed makes noise of a given size the same on every call.
    quint32 state = 0x2545F491u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        out[i] = char(state >> 24);
    }
    out[0] = krelt::frame_end;  // never a start character: no reading of noise can pass as a reply
    return out;
}

}  // namespace

// Wraps at 16 bits; address 100 gives 0x1000 + 700 = 0x12BC. As 7 is odd, addresses less than
// 65536 apart never share a value, so a reply from the wrong address shows.
quint16 peer_register_value(int addr)
{
    return quint16(0x1000 + quint32(addr) * 7u);
}

// Bits agree with the register pattern of the word that holds them: bit 20 lies in the word at 16,
// whose value is 0x1070, and its bit 4 is set.
bool peer_bit_value(int addr)
{
    const int word = (addr / 16) * 16;
    return (peer_register_value(word) >> (addr % 16)) & 1;
}

// The low half equals the 16-bit value at the same address; the high half comes from a distant
// one, so swapped halves show. Address 0 gives 0x65531000.
quint32 peer_double_value(int addr)
{
    return (quint32(peer_register_value(addr ^ 0x5555)) << 16) | peer_register_value(addr);
}

// An empty result means no answer at all: the frame is too short, lacks its start or end
// character, or does not parse as a request.
QByteArray peer_reply(const QByteArray &frame)
{
    if (frame.size() < shortest_request || frame[0] != krelt::frame_start || !frame.endsWith(krelt::frame_end))
        return {};
    static PeerValues values;
    const std::optional<krelt::sim::Request> request = krelt::sim::parse_request(frame, peer_rules());
    return request ? krelt::sim::answer_request(*request, values, peer_rules()) : QByteArray();
}

Script silent_plc()
{
    return [](const QByteArray &, int) { return Reply(); };
}

Script always_answer(const QByteArray &reply)
{
    return [reply](const QByteArray &, int) { return Reply{Chunk{0, reply}}; };
}

Script answers_in_turn(const QList<QByteArray> &replies)
{
    // The index counts every recorded frame since the peer was made, not since this script was
    // set. A null entry, or an index past the end of the list, leaves the frame unanswered.
    return [replies](const QByteArray &, int index) {
        if (index < replies.size() && !replies.at(index).isNull())
            return Reply{Chunk{0, replies.at(index)}};
        return Reply();
    };
}

Reply byte_by_byte(const QByteArray &reply, int gap_ms)
{
    Reply chunks;
    // The first byte goes at once, so four bytes with a gap of 5 ms take at least 15 ms.
    for (int i = 0; i < reply.size(); ++i)
        chunks.append(Chunk{i == 0 ? 0 : gap_ms, reply.mid(i, 1)});
    return chunks;
}

std::unique_ptr<PlcPeer> PlcPeer::listen_tcp(Script script)
{
    std::unique_ptr<PlcPeer> peer(new PlcPeer);
    peer->script = std::move(script);
    peer->is_tcp = true;
    peer->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (peer->listen_fd >= 0)
        ::setsockopt(peer->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    sa.sin_port = 0;
    if (peer->listen_fd < 0 || ::bind(peer->listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::listen(peer->listen_fd, 4) != 0)
        return nullptr;
    socklen_t len = sizeof sa;
    ::getsockname(peer->listen_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    peer->tcp_port = ntohs(sa.sin_port);
    // The socket already listens here, so a client may connect as soon as the caller has the port,
    // even before the worker accepts.
    peer->start();
    return peer;
}

std::unique_ptr<PlcPeer> PlcPeer::open_device(const QString &path, Script script)
{
    std::unique_ptr<PlcPeer> peer(new PlcPeer);
    peer->script = std::move(script);
    // O_NOCTTY keeps a terminal device from becoming the test process's controlling terminal.
    peer->conn_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer->conn_fd < 0)
        return nullptr;
    peer->start();
    return peer;
}

std::unique_ptr<PlcPeer> PlcPeer::on_fd(int fd, Script script)
{
    std::unique_ptr<PlcPeer> peer(new PlcPeer);
    peer->script = std::move(script);
    // The peer owns the descriptor from here on and closes it in its destructor.
    peer->conn_fd = fd;
    peer->serve_closed_device = true;
    peer->start();
    return peer;
}

PlcPeer::~PlcPeer()
{
    // The flag comes first, so that the worker leaves its loops and waits; closing a descriptor
    // before the join would pull it from under a running poll or write.
    stopping = true;
    changed.notify_all();
    if (worker.joinable())
        worker.join();
    close_connection();
    if (listen_fd >= 0)
        ::close(listen_fd);
}

void PlcPeer::start()
{
    worker = std::thread([this] { serve(); });
}

// Takes effect from the next frame handled. An empty script hands control back to the fault
// setting, which is ignored while a script is set.
void PlcPeer::set_script(Script next)
{
    std::lock_guard<std::mutex> hold(lock);
    script = std::move(next);
}

void PlcPeer::set_fault(PeerFault f, int pause, int garbage)
{
    std::lock_guard<std::mutex> hold(lock);
    fault = f;
    // Arms the hold afresh: a release() made before this call is lost, and one made after it lets
    // all later held replies through until the next set_fault.
    released = false;
    pause_ms = pause;
    garbage_bytes = garbage;
}

void PlcPeer::release()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
    }
    changed.notify_all();
}

void PlcPeer::wait_for_release()
{
    std::unique_lock<std::mutex> hold(lock);
    // The destructor sets its flag without the lock, so a wake-up can fall between this test and
    // the sleep; the short timeout bounds the delay.
    while (!released && !stopping)
        changed.wait_for(hold, std::chrono::milliseconds(20));
}

void PlcPeer::set_frame_hook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(lock);
    frame_hook = std::move(hook);
}

// The worker writes these between its reads; without a connection they stay queued until there is
// one.
void PlcPeer::push(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> hold(lock);
    pushes.append(bytes);
}

QList<QByteArray> PlcPeer::frames() const
{
    std::lock_guard<std::mutex> hold(lock);
    return received;
}

int PlcPeer::frame_count() const
{
    std::lock_guard<std::mutex> hold(lock);
    return received.size();
}

QByteArray PlcPeer::frame(int index) const
{
    std::lock_guard<std::mutex> hold(lock);
    // An index out of range gives an empty array.
    return received.value(index);
}

bool PlcPeer::wait_for_frames(int count, int timeout_ms) const
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return received.size() >= count; });
}

int PlcPeer::replies_done() const
{
    std::lock_guard<std::mutex> hold(lock);
    return completed;
}

// Counts frames whose handling has ended, including those left unanswered, whereas wait_for_frames
// can return before the reply is written.
bool PlcPeer::wait_for_replies(int count, int timeout_ms) const
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return completed >= count; });
}

// One thread handles the stream in order, so once the marker is seen, every whole frame written
// before it has been dealt with. An unfinished frame before it would swallow the marker, as a
// frame runs on to the next end character.
bool PlcPeer::sync(QIODevice *driver_side, int timeout_ms)
{
    int wanted;
    {
        std::lock_guard<std::mutex> hold(lock);
        wanted = ++markers_sent;
    }
    driver_side->write(marker_text);
    driver_side->waitForBytesWritten(timeout_ms);
    std::unique_lock<std::mutex> hold(lock);
    // This wait has the full timeout again, so the call can take up to twice timeout_ms.
    return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return markers_seen >= wanted; });
}

void PlcPeer::close_connection()
{
    if (conn_fd >= 0) {
        ::close(conn_fd);
        // The -1 sends serve() back to accepting, or ends it for a device, and makes a second call
        // harmless.
        conn_fd = -1;
    }
}

void PlcPeer::sleep_unless_stopping(int ms)
{
    QElapsedTimer t;
    t.start();
    // Short slices let the destructor cut a long pause short.
    while (!stopping && t.elapsed() < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin<qint64>(5, ms - t.elapsed())));
}

bool PlcPeer::write_all(int fd, const char *data, int size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that
        // would end the process; send() works on sockets only, so devices use write().
        const ssize_t n = is_tcp ? ::send(fd, data, size_t(size), MSG_NOSIGNAL) : ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {  // a non-blocking descriptor that is full: wait for room
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
                if (stopping)
                    return false;
                continue;
            }
            return false;  // the driver's side is gone
        }
        // A write may take only part of the data; the loop goes on with the rest.
        data += n;
        size -= int(n);
    }
    return true;
}

void PlcPeer::write_pushes()
{
    QList<QByteArray> to_push;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Swapped out under the lock and written without it, so a slow write does not block the
        // test's calls.
        to_push.swap(pushes);
    }
    for (const QByteArray &bytes : to_push)
        write_all(conn_fd, bytes.constData(), bytes.size());
}

void PlcPeer::serve()
{
    QByteArray pending;
    char chunk[65536];
    while (!stopping) {
        if (conn_fd < 0) {
            if (!is_tcp)
                return;  // the device is gone: nothing left to serve
            // Waits at most 20 ms at a time, so that the loop soon notices stopping.
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                conn_fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn_fd >= 0) {
                    const int one = 1;
                    ::setsockopt(conn_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    // Half a frame left from the last connection must not join the first bytes of
                    // this one.
                    pending.clear();
                    ++accepted;
                }
            }
            continue;
        }
        write_pushes();
        pollfd p{conn_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(conn_fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            if (serve_closed_device)
                QThread::msleep(5);  // pty whose other end is closed: nothing to read
            else
                close_connection();
            continue;
        }
        pending.append(chunk, int(n));
        // One read may bring several frames, or only part of one.
        for (;;) {
            const int start = pending.indexOf(krelt::frame_start);
            if (start < 0) {
                pending.clear();
                break;
            }
            const int end = pending.indexOf(krelt::frame_end, start);
            if (end < 0) {
                // Drops what precedes the start character and keeps the unfinished frame for the
                // next read.
                pending.remove(0, start);
                break;
            }
            // Both end characters are included: with start 2 and end 5, four bytes are taken and
            // six removed from the buffer.
            const QByteArray frame = pending.mid(start, end - start + 1);
            pending.remove(0, end + 1);
            handle_frame(conn_fd, frame);
            // A fault may have closed the connection; frames still buffered belong to it and get
            // no reply.
            if (conn_fd < 0)
                break;
        }
    }
}

void PlcPeer::handle_frame(int fd, const QByteArray &frame)
{
    PeerFault what;
    int pause;
    int garbage;
    std::function<void()> hook;
    Reply scripted;
    bool has_script;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Markers are not recorded, so they shift neither frame indexes nor counts.
        if (frame == marker_text) {
            ++markers_seen;
            changed.notify_all();
            return;
        }
        const int index = received.size();
        received.append(frame);
        what = fault;
        pause = pause_ms;
        garbage = garbage_bytes;
        hook = frame_hook;
        has_script = bool(script);
        // As the lock is held, a script must not call the peer's locking methods, or it would
        // deadlock; the hook runs without the lock.
        if (has_script)
            scripted = script(frame, index);  // called in place: a script may keep state
    }
    // Announced before the reply goes out, so a test can act while a reply is held or delayed.
    changed.notify_all();

    if (has_script) {
        for (const Chunk &piece : scripted) {
            if (piece.delay_ms > 0)
                QThread::msleep(static_cast<unsigned long>(piece.delay_ms));
            write_all(fd, piece.bytes.constData(), piece.bytes.size());
        }
    } else {
        const QByteArray reply = peer_reply(frame);
        switch (what) {
        case PeerFault::None: write_all(fd, reply.constData(), reply.size()); break;
        case PeerFault::Silent: break;
        case PeerFault::CloseMidReply:
            // The half is rounded down: of 11 bytes, 5 go out before the close.
            write_all(fd, reply.constData(), reply.size() / 2);
            close_connection();
            break;
        case PeerFault::BytePieces:
            for (char c : reply) {
                // This break leaves only the byte loop; the frame still counts as completed below.
                if (stopping || !write_all(fd, &c, 1))
                    break;
                sleep_unless_stopping(pause);
            }
            break;
        case PeerFault::Garbage: {
            const QByteArray junk = noise(garbage);
            write_all(fd, junk.constData(), junk.size());
            break;
        }
        case PeerFault::Hook:
            if (hook)
                hook();
            break;
        case PeerFault::Held:
            wait_for_release();
            write_all(fd, reply.constData(), reply.size());
            break;
        case PeerFault::HalfThenHeld:
            write_all(fd, reply.constData(), reply.size() / 2);
            wait_for_release();
            // Sends exactly what the first half left: 6 of 11 bytes after 5.
            write_all(fd, reply.constData() + reply.size() / 2, reply.size() - reply.size() / 2);
            break;
        // The second half is never sent; the hook runs with the driver still waiting for it.
        case PeerFault::HalfThenHook:
            write_all(fd, reply.constData(), reply.size() / 2);
            if (hook)
                hook();
            break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        ++completed;
    }
    changed.notify_all();
}

// Bytes that have arrived at the descriptor but that nobody has read yet, or -1 if the kernel
// cannot tell.
int unread_in_kernel(qintptr fd)
{
    int count = 0;
    if (::ioctl(int(fd), FIONREAD, &count) != 0)
        return -1;
    return count;
}

bool wait_unread_in_kernel(qintptr fd, int count, int timeout_ms)
{
    // Time is counted in sleeps of 2 ms, so the real wait can run somewhat over.
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        if (unread_in_kernel(fd) >= count)
            return true;
        QThread::msleep(2);
    }
    // One last look, which is also the only one when the timeout is zero.
    return unread_in_kernel(fd) >= count;
}

}  // namespace krelt::test
