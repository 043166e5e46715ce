#include "plc_peer.h"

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

const QByteArray marker_text = QByteArrayLiteral("\x02#SYNC#\x03");

struct PeerArea
{
    const char *prefix;
    int digits;   // address digits in the frame
    int highest;  // highest address the peer serves
    int value_chars;
    bool bits;
};

// The PLC's own register table, as far as the peer serves it.
const PeerArea peer_areas[] = {
    {"DRC", 4, 9998, 8, false}, {"DR", 5, 65534, 8, false}, {"DD", 5, 65534, 8, false},
    {"WX", 4, 9984, 4, false},  {"WY", 4, 9984, 4, false},  {"WM", 4, 9984, 4, false},
    {"X", 4, 9999, 1, true},    {"Y", 4, 9999, 1, true},    {"M", 4, 9999, 1, true},
    {"T", 4, 9999, 1, true},    {"C", 4, 9999, 1, true},    {"RT", 4, 9999, 4, false},
    {"RC", 4, 9999, 4, false},  {"R", 5, 65535, 4, false},  {"D", 5, 65535, 4, false},
    {"F", 5, 65535, 4, false},
};

const PeerArea *find_area(const QByteArray &prefix)
{
    for (const PeerArea &a : peer_areas) {
        if (prefix == a.prefix)
            return &a;
    }
    return nullptr;
}

QByteArray hex(quint32 value, int digits)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(digits, '0', true);
}

int hex_value(const QByteArray &text, bool *ok)
{
    return int(text.toUInt(ok, 16));
}

quint8 sum_of(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return quint8(sum);
}

QByteArray finish(QByteArray body)
{
    body += hex(sum_of(body), 2);
    body += '\x03';
    return body;
}

QByteArray error_reply(const QByteArray &frame)
{
    return finish('\x02' + frame.mid(1, 4) + '1');
}

// "R00100" -> area R, address 100; false when the text is not one the PLC knows.
bool parse_address(const QByteArray &text, const PeerArea **area, int *addr)
{
    int letters = 0;
    while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z')
        ++letters;
    *area = find_area(text.left(letters));
    if (!*area || text.size() - letters != (*area)->digits)
        return false;
    bool ok = false;
    *addr = text.mid(letters).toInt(&ok, 10);
    return ok && *addr >= 0;
}

QByteArray read_reply(const QByteArray &frame, bool bit_points)
{
    bool ok = false;
    const int count = hex_value(frame.mid(5, 2), &ok);
    const PeerArea *area = nullptr;
    int addr = 0;
    if (!ok || count == 0 || !parse_address(frame.mid(7, frame.size() - 10), &area, &addr))
        return error_reply(frame);
    const bool word_of_bits = area->prefix[0] == 'W';
    const int step = word_of_bits ? 16 : 1;
    if (qint64(addr) + qint64(count - 1) * step > area->highest || bit_points != area->bits)
        return error_reply(frame);
    QByteArray body = '\x02' + frame.mid(1, 4) + '0';
    for (int i = 0; i < count; ++i) {
        const int a = addr + i * step;
        if (area->bits)
            body += peer_bit_value(a) ? '1' : '0';
        else if (area->value_chars == 8)
            body += hex(peer_double_value(a), 8);
        else
            body += hex(peer_register_value(a), 4);
    }
    return finish(body);
}

QByteArray write_reply(const QByteArray &frame)
{
    const bool single_bit = frame.mid(3, 2) == "42";
    const int text_start = single_bit ? 6 : 7;
    int letters = text_start;
    while (letters < frame.size() && frame[letters] >= 'A' && frame[letters] <= 'Z')
        ++letters;
    const PeerArea *area = find_area(frame.mid(text_start, letters - text_start));
    if (!area)
        return error_reply(frame);
    int addr = 0;
    if (!parse_address(frame.mid(text_start, letters - text_start + area->digits), &area, &addr))
        return error_reply(frame);
    if (!single_bit) {
        bool ok = false;
        if (hex_value(frame.mid(5, 2), &ok) == 0 || !ok)
            return error_reply(frame);  // the count field cannot say 256 or more
    }
    return finish('\x02' + frame.mid(1, 4) + '0');
}

QByteArray mixed_reply(const QByteArray &frame)
{
    bool ok = false;
    const int n = hex_value(frame.mid(5, 2), &ok);
    if (!ok || frame.size() != 10 + 7 * n)
        return error_reply(frame);
    QByteArray body = '\x02' + frame.mid(1, 4) + '0';
    for (int i = 0; i < n; ++i) {
        const QByteArray element = frame.mid(7 + 7 * i, 7);
        bool count_ok = false, addr_ok = false;
        const int words = hex_value(element.left(2), &count_ok);
        const int where = hex_value(element.mid(3, 4), &addr_ok);
        const char code = element[2];
        if (!count_ok || !addr_ok || code == '\0')
            return error_reply(frame);
        for (int j = 0; j < words; ++j) {
            if (code == '|')
                body += hex(peer_double_value(where + 200 + j), 8);
            else if (code <= '9')  // bit and word areas: addressed in bytes
                body += hex(peer_register_value((where / 2 + j) * 16), 4);
            else
                body += hex(peer_register_value(where + j), 4);
        }
    }
    return finish(body);
}

QByteArray noise(int size)
{
    QByteArray out(size, '\0');
    quint32 state = 0x2545F491u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = char(state >> 24);
    }
    out[0] = '\x03';  // never a start character: no reading of noise can pass as a reply
    return out;
}

} // namespace

quint16 peer_register_value(int addr)
{
    return quint16(0x1000 + quint32(addr) * 7u);
}

bool peer_bit_value(int addr)
{
    const int word = (addr / 16) * 16;
    return (peer_register_value(word) >> (addr % 16)) & 1;
}

quint32 peer_double_value(int addr)
{
    return (quint32(peer_register_value(addr ^ 0x5555)) << 16) | peer_register_value(addr);
}

QByteArray peer_reply(const QByteArray &frame)
{
    if (frame.size() < 9 || frame[0] != '\x02' || !frame.endsWith('\x03'))
        return {};
    bool ok = false;
    const int sum = hex_value(frame.mid(frame.size() - 3, 2), &ok);
    if (!ok || sum != sum_of(frame.left(frame.size() - 3)))
        return error_reply(frame);
    const QByteArray command = frame.mid(3, 2);
    if (command == "44")
        return read_reply(frame, true);
    if (command == "46")
        return read_reply(frame, false);
    if (command == "42" || command == "45" || command == "47")
        return write_reply(frame);
    if (command == "15")
        return mixed_reply(frame);
    return error_reply(frame);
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
    return [replies](const QByteArray &, int index) {
        if (index < replies.size() && !replies.at(index).isNull())
            return Reply{Chunk{0, replies.at(index)}};
        return Reply();
    };
}

Reply byte_by_byte(const QByteArray &reply, int gap_ms)
{
    Reply chunks;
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
    sa.sin_port = 0;
    if (peer->listen_fd < 0 || ::bind(peer->listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::listen(peer->listen_fd, 4) != 0)
        return nullptr;
    socklen_t len = sizeof sa;
    ::getsockname(peer->listen_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    peer->tcp_port = ntohs(sa.sin_port);
    peer->start();
    return peer;
}

std::unique_ptr<PlcPeer> PlcPeer::open_device(const QString &path, Script script)
{
    std::unique_ptr<PlcPeer> peer(new PlcPeer);
    peer->script = std::move(script);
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
    peer->conn_fd = fd;
    peer->serve_closed_device = true;
    peer->start();
    return peer;
}

PlcPeer::~PlcPeer()
{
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

void PlcPeer::set_script(Script next)
{
    std::lock_guard<std::mutex> hold(lock);
    script = std::move(next);
}

void PlcPeer::set_fault(PeerFault f, int pause, int garbage)
{
    std::lock_guard<std::mutex> hold(lock);
    fault = f;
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
    while (!released && !stopping)
        changed.wait_for(hold, std::chrono::milliseconds(20));
}

void PlcPeer::set_frame_hook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(lock);
    frame_hook = std::move(hook);
}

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

bool PlcPeer::wait_for_replies(int count, int timeout_ms) const
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return completed >= count; });
}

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
    return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return markers_seen >= wanted; });
}

void PlcPeer::close_connection()
{
    if (conn_fd >= 0) {
        ::close(conn_fd);
        conn_fd = -1;
    }
}

void PlcPeer::sleep_unless_stopping(int ms)
{
    QElapsedTimer t;
    t.start();
    while (!stopping && t.elapsed() < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin<qint64>(5, ms - t.elapsed())));
}

bool PlcPeer::write_all(int fd, const char *data, int size)
{
    while (size > 0) {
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
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                conn_fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn_fd >= 0) {
                    const int one = 1;
                    ::setsockopt(conn_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
        for (;;) {
            const int start = pending.indexOf('\x02');
            if (start < 0) {
                pending.clear();
                break;
            }
            const int end = pending.indexOf('\x03', start);
            if (end < 0) {
                pending.remove(0, start);
                break;
            }
            const QByteArray frame = pending.mid(start, end - start + 1);
            pending.remove(0, end + 1);
            handle_frame(conn_fd, frame);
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
        if (has_script)
            scripted = script(frame, index);  // called in place: a script may keep state
    }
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
        case PeerFault::None:
            write_all(fd, reply.constData(), reply.size());
            break;
        case PeerFault::Silent:
            break;
        case PeerFault::CloseMidReply:
            write_all(fd, reply.constData(), reply.size() / 2);
            close_connection();
            break;
        case PeerFault::BytePieces:
            for (char c : reply) {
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
            write_all(fd, reply.constData() + reply.size() / 2, reply.size() - reply.size() / 2);
            break;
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

int unread_in_kernel(qintptr fd)
{
    int count = 0;
    if (::ioctl(int(fd), FIONREAD, &count) != 0)
        return -1;
    return count;
}

bool wait_unread_in_kernel(qintptr fd, int count, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        if (unread_in_kernel(fd) >= count)
            return true;
        QThread::msleep(2);
    }
    return unread_in_kernel(fd) >= count;
}

} // namespace krelt::test
