// SPDX-License-Identifier: Apache-2.0
// A scripted PLC on the far end of a link, running in a thread of its own (the driver's exchange
// blocks the test's thread). Plain POSIX descriptors, so it serves a TCP connection and a pty alike
// and never shares an event loop with the driver under test. It cuts what it receives into frames
// (0x02 ... 0x03) and answers each one in one of two ways:
//  - by a script (Script), chunk by chunk with delays, so a reply can be late, split, short, long
//    or absent;
//  - with no script, as a sound PLC would (peer_reply), or misbehaving in one chosen way
//    (set_fault).
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace krelt::test {

struct Chunk
{
    int delay_ms = 0;  // slept before the bytes are written
    QByteArray bytes;
};
using Reply = QList<Chunk>;
// `index` counts the frames the peer has received, from 0.
using Script = std::function<Reply(const QByteArray &frame, int index)>;

// Scripts for the common cases.
Script silent_plc();
Script always_answer(const QByteArray &reply);
// One reply per frame in turn; frames past the list get no answer.
Script answers_in_turn(const QList<QByteArray> &replies);
// The reply written one byte at a time, `gap_ms` apart.
Reply byte_by_byte(const QByteArray &reply, int gap_ms);

// What the unscripted peer does with each request frame it receives.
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

// The reply a sound PLC gives to one complete request frame (0x02 ... 0x03):
// krelt-sim's request parser and responder, with the peer's own rules and values.
// Frames the peer cannot serve (unknown prefix, address beyond the area, count
// field 00, malformed) get the 9-byte error reply with error code "1"; a frame
// too short to be a request, or whose station field cannot be read, gets none.
QByteArray peer_reply(const QByteArray &frame);

class PlcPeer
{
public:
    // Listens on 127.0.0.1 at a free port; serves one connection at a time and
    // accepts the next one when it closes. nullptr when it cannot listen.
    static std::unique_ptr<PlcPeer> listen_tcp(Script script = {});
    // Serves the pty (or other character device) at `path`, until the device goes away.
    static std::unique_ptr<PlcPeer> open_device(const QString &path, Script script = {});
    // Serves an open descriptor, the PLC end of a pty pair; takes it over and keeps serving it
    // while the other end is closed.
    static std::unique_ptr<PlcPeer> on_fd(int fd, Script script);
    ~PlcPeer();
    PlcPeer(const PlcPeer &) = delete;
    PlcPeer &operator=(const PlcPeer &) = delete;

    quint16 port() const { return tcp_port; }

    // A script, when set, decides every answer; the fault settings apply only without one.
    void set_script(Script script);
    void set_fault(PeerFault fault, int pause_ms = 0, int garbage_bytes = 4096);
    void set_frame_hook(std::function<void()> hook);
    // Lets a held answer go (PeerFault::Held, HalfThenHeld).
    void release();
    // Writes bytes as soon as there is a connection, unasked (stale input for the driver's link).
    void push(const QByteArray &bytes);

    // Request frames received so far, in order; sync markers left out.
    QList<QByteArray> frames() const;
    int frame_count() const;
    QByteArray frame(int index) const;
    // Waits until `count` request frames have arrived (or the time is up).
    bool wait_for_frames(int count, int timeout_ms = 20000) const;
    // Replies (or fault actions) the peer has completed writing.
    int replies_done() const;
    bool wait_for_replies(int count, int timeout_ms) const;
    int connections() const { return accepted.load(); }

    // Writes a marker frame on the driver's side of the link and waits until the
    // peer has it: every frame the driver wrote before is then in frames().
    bool sync(QIODevice *driver_side, int timeout_ms = 20000);

private:
    PlcPeer() = default;
    void start();
    void serve();
    void write_pushes();
    void handle_frame(int fd, const QByteArray &frame);
    void close_connection();
    void wait_for_release();
    void sleep_unless_stopping(int ms);
    bool write_all(int fd, const char *data, int size);

    int listen_fd = -1;
    int conn_fd = -1;
    bool is_tcp = false;
    bool serve_closed_device = false;  // on_fd: a pty with no reader yet (or any more) stays served
    quint16 tcp_port = 0;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Script script;
    PeerFault fault = PeerFault::None;
    int pause_ms = 0;
    int garbage_bytes = 4096;
    std::function<void()> frame_hook;
    QList<QByteArray> received;
    QList<QByteArray> pushes;
    int completed = 0;
    bool released = false;
    int markers_seen = 0;
    int markers_sent = 0;
};

// Blocks until the kernel holds at least `count` unread bytes for the
// descriptor (bytes the Qt device has not taken in yet).
bool wait_unread_in_kernel(qintptr fd, int count, int timeout_ms = 20000);
int unread_in_kernel(qintptr fd);

}  // namespace krelt::test
