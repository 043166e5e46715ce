/*
 * Plays the far end of a link on a thread of its own, so a test can block in the driver's exchange
 * while replies still arrive. run() polls a wake pipe together with the connection, or with the
 * listener while there is no connection. serve_input() cuts the input into frames, records each
 * one, asks the script for a reply and sends its chunks through write_all(). The mutex guards what
 * the test's thread shares with it: script, recorded frames, pushed bytes, marker counts and the
 * stop flag. The connection descriptor and the receive buffer belong to the peer's thread once
 * start() has run.
 */
#include "plc_peer.h"

#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Framed like a request, so serve_input() cuts it out the same way; it is then compared whole,
// counted and neither recorded nor answered.
const QByteArray marker_text = QByteArrayLiteral("\x02#SYNC#\x03");

} // namespace

Script silent_plc()
{
    return [](const QByteArray &, int) { return Reply(); };
}

Script always_answer(const QByteArray &reply)
{
    return [reply](const QByteArray &, int) { return Reply{Chunk{0, reply}}; };
}

// A null entry leaves its frame unanswered but keeps its place: with {null, A}, frame 0 gets
// nothing and frame 1 gets A.
Script answers_in_turn(const QList<QByteArray> &replies)
{
    return [replies](const QByteArray &, int index) {
        if (index < replies.size() && !replies.at(index).isNull())
            return Reply{Chunk{0, replies.at(index)}};
        return Reply();
    };
}

// The first byte goes out without a delay, so n bytes take at least (n - 1) * gap_ms: 25 bytes at
// 4 ms need 96 ms.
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
    peer->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(peer->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads it back before the thread
    // starts, so port() needs no lock.
    address.sin_port = 0;
    if (::bind(peer->listen_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(peer->listen_fd, 4) != 0)
        qFatal("peer: cannot listen on the loopback: %s", strerror(errno));
    socklen_t size = sizeof address;
    ::getsockname(peer->listen_fd, reinterpret_cast<sockaddr *>(&address), &size);
    peer->tcp_port = ntohs(address.sin_port);
    peer->start();
    return peer;
}

// No listener is made here, so run() has nothing to accept. The destructor closes the descriptor.
std::unique_ptr<PlcPeer> PlcPeer::on_fd(int fd, Script script)
{
    std::unique_ptr<PlcPeer> peer(new PlcPeer);
    peer->script = std::move(script);
    peer->conn_fd = fd;
    peer->owns_fd_only = true;
    peer->start();
    return peer;
}

// Comes last in both factories: the fields they set without the lock must be in place before the
// thread exists. The pipe is non-blocking so that run() can drain it until read() fails instead of
// hanging there.
void PlcPeer::start()
{
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("peer: pipe: %s", strerror(errno));
    thread = std::thread([this] { run(); });
}

// The thread is joined before the descriptors are closed, because it may still be using them. A
// reply in progress is finished first, with its chunk delays, so destruction can take that long.
PlcPeer::~PlcPeer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    const char wake = 1;
    (void)!::write(wake_pipe[1], &wake, 1);
    thread.join();
    for (int fd : {listen_fd, conn_fd, wake_pipe[0], wake_pipe[1]})
        if (fd >= 0)
            ::close(fd);
}

// Takes effect from the next frame; the index passed to the script goes on counting and does not
// restart at 0.
void PlcPeer::set_script(Script next)
{
    std::lock_guard<std::mutex> lock(mutex);
    script = std::move(next);
}

// The bytes are queued and the wake byte ends the poll in run(), which does the writing. Without a
// connection they stay queued until one is accepted.
void PlcPeer::push(const QByteArray &bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pushes.append(bytes);
    }
    const char wake = 1;
    (void)!::write(wake_pipe[1], &wake, 1);
}

QList<QByteArray> PlcPeer::frames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received_frames;
}

bool PlcPeer::wait_for_frames(int count, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return received_frames.size() >= count; });
}

// Bytes keep their order on the link and frames are served one after another, so once this marker
// is counted, earlier frames are recorded and their replies written. Comparing with a running
// number keeps a marker from an earlier call from ending this wait.
bool PlcPeer::sync(QIODevice *driver_side, int timeout_ms)
{
    int wanted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = ++markers_sent;
    }
    driver_side->write(marker_text);
    driver_side->waitForBytesWritten(timeout_ms);
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return markers_seen >= wanted; });
}

// Goes on after a partial write, and waits up to 100 ms for room before trying again when the
// descriptor is full.
void PlcPeer::write_all(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 100);
        } else {
            return;  // the driver's side is gone
        }
    }
}

void PlcPeer::serve_input(int fd)
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (!owns_fd_only) {  // TCP: the connection ended; wait for the next one
            ::close(conn_fd);
            conn_fd = -1;
        } else {
            QThread::msleep(5);  // pty whose other end is closed: nothing to read
        }
        return;
    }
    rx.append(buffer, int(n));
    for (;;) {
        // Bytes ahead of a 0x02 belong to no frame and are dropped; an unfinished frame stays in
        // rx until its 0x03 comes with a later read.
        const int start = rx.indexOf('\x02');
        if (start < 0) {
            rx.clear();
            return;
        }
        const int end = rx.indexOf('\x03', start);
        if (end < 0) {
            rx.remove(0, start);
            return;
        }
        const QByteArray frame = rx.mid(start, end - start + 1);
        rx.remove(0, end + 1);
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (frame == marker_text) {
                ++markers_seen;
                changed.notify_all();
                continue;
            }
            const int index = received_frames.size();
            received_frames.append(frame);
            changed.notify_all();
            // The script runs with the mutex held, so it must not call the peer's own locking
            // methods such as frames() or push().
            if (script)
                reply = script(frame, index);
        }
        // Sent after the lock is released, so the test can still look at frames or queue bytes
        // during a chunk's delay.
        for (const Chunk &chunk : reply) {
            if (chunk.delay_ms > 0)
                QThread::msleep(static_cast<unsigned long>(chunk.delay_ms));
            write_all(fd, chunk.bytes);
        }
    }
}

void PlcPeer::run()
{
    for (;;) {
        QList<QByteArray> to_push;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            if (conn_fd >= 0)
                to_push.swap(pushes);
        }
        for (const QByteArray &bytes : to_push)
            write_all(conn_fd, bytes);

        // Slot 0 is the wake pipe and slot 1 either the connection or the listener, so one
        // connection is served at a time.
        pollfd fds[2];
        int count = 0;
        fds[count++] = pollfd{wake_pipe[0], POLLIN, 0};
        if (conn_fd >= 0)
            fds[count++] = pollfd{conn_fd, POLLIN, 0};
        else if (listen_fd >= 0)
            fds[count++] = pollfd{listen_fd, POLLIN, 0};
        if (::poll(fds, nfds_t(count), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (count < 2 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (conn_fd >= 0) {
            serve_input(conn_fd);
        } else {
            conn_fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn_fd >= 0) {
                // Without TCP_NODELAY the kernel could hold back small chunks and join them, which
                // would spoil a reply meant to arrive in pieces.
                int one = 1;
                ::setsockopt(conn_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
        }
    }
}

int unread_in_kernel(qintptr fd)
{
    int count = 0;
    if (::ioctl(int(fd), FIONREAD, &count) != 0)
        return -1;
    return count;
}

// Looks without reading, so the bytes stay where the driver will find them. The check after the
// loop covers the last sleep, and a timeout of 0 still gets one look.
bool wait_unread_in_kernel(qintptr fd, int count, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        if (unread_in_kernel(fd) >= count)
            return true;
        QThread::msleep(2);
    }
    return unread_in_kernel(fd) >= count;
}
