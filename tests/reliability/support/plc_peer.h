// A scripted PLC on the far end of a link, running in a thread of its own:
// it answers request frames as a PLC would, or misbehaves in one chosen way.
// Plain POSIX descriptors, so it serves a TCP connection and a pty alike and
// never shares an event loop with the driver under test.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace reltest {

// What the peer does with each request frame it receives.
enum class PeerFault {
    None,           // answer at once, in full
    Silent,         // never answer
    CloseMidReply,  // send the first half of the answer, then close the connection
    BytePieces,     // send the answer one byte at a time, pause_ms between bytes
    Garbage,        // send garbage_bytes of noise in place of the answer
    Held,           // send the full answer once the test calls release()
    Hook,           // call the frame hook (for instance to make the link vanish)
    HalfThenHook,   // send the first half of the answer, then call the frame hook
    HalfThenHeld,   // send the first half of the answer, the rest once the test calls release()
};

// The value the peer holds in the 16-bit register (or word) at `addr`:
// distinct for neighbouring addresses, so a stale answer is recognisable.
quint16 peer_register_value(int addr);
// The value the peer holds in the bit at `addr`.
bool peer_bit_value(int addr);
// The value the peer holds in the 32-bit register at `addr`.
quint32 peer_double_value(int addr);

// The reply a sound PLC gives to one complete request frame (0x02 ... 0x03).
// Frames the peer cannot serve (unknown prefix, address beyond the area, count
// field 00, malformed) get the 9-byte error reply with error code "1".
QByteArray peer_reply(const QByteArray &frame);

class PlcPeer
{
public:
    // Listens on 127.0.0.1 at a free port; serves one connection at a time and
    // accepts the next one when it closes.
    static std::unique_ptr<PlcPeer> listen_tcp();
    // Serves the pty (or other character device) at `path`.
    static std::unique_ptr<PlcPeer> open_device(const QString &path);
    ~PlcPeer();

    quint16 port() const { return tcp_port; }

    void set_fault(PeerFault fault, int pause_ms = 0, int garbage_bytes = 4096);
    void set_frame_hook(std::function<void()> hook);
    // Lets a held answer go (PeerFault::Held, HalfThenHeld).
    void release();

    int frames() const;
    QByteArray frame(int index) const;
    // Waits until `count` request frames have arrived (or the time is up).
    bool wait_for_frames(int count, int timeout_ms) const;
    // Replies (or fault actions) the peer has completed writing.
    int replies_done() const;
    bool wait_for_replies(int count, int timeout_ms) const;
    int connections() const { return accepted.load(); }

private:
    PlcPeer() = default;
    void start();
    void serve();
    void handle_frame(int fd, const QByteArray &frame);
    void close_connection();
    void wait_for_release();

    int listen_fd = -1;
    int conn_fd = -1;
    bool is_tcp = false;
    quint16 tcp_port = 0;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    PeerFault fault = PeerFault::None;
    int pause_ms = 0;
    int garbage_bytes = 4096;
    std::function<void()> frame_hook;
    std::vector<QByteArray> received;
    int completed = 0;
    bool released = false;
};

} // namespace reltest
