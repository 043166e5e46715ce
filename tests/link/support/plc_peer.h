// A PLC at the far end of a link, run in a thread of its own (the driver's
// exchange blocks the test's thread). It cuts what it receives into frames
// (0x02 ... 0x03) and answers each by a script, chunk by chunk with delays, so
// a reply can be late, split, short, long or absent.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

class PlcPeer
{
public:
    // Listens on 127.0.0.1 at a free port and serves the connections made to it.
    static std::unique_ptr<PlcPeer> listen_tcp(Script script);
    // Serves an open descriptor, the PLC end of a pty pair; takes it over.
    static std::unique_ptr<PlcPeer> on_fd(int fd, Script script);
    ~PlcPeer();
    PlcPeer(const PlcPeer &) = delete;
    PlcPeer &operator=(const PlcPeer &) = delete;

    quint16 port() const { return tcp_port; }
    void set_script(Script script);
    // Writes bytes at once, unasked (stale input for the driver's link).
    void push(const QByteArray &bytes);
    // Request frames received so far, in order; sync markers left out.
    QList<QByteArray> frames() const;
    bool wait_for_frames(int count, int timeout_ms = 20000) const;

    // Writes a marker frame on the driver's side of the link and waits until the
    // peer has it: every frame the driver wrote before is then in frames().
    bool sync(QIODevice *driver_side, int timeout_ms = 20000);

private:
    PlcPeer() = default;
    void start();
    void run();
    void serve_input(int fd);
    void write_all(int fd, const QByteArray &bytes);

    int listen_fd = -1;
    int conn_fd = -1;
    int wake_pipe[2] = {-1, -1};
    bool owns_fd_only = false;
    quint16 tcp_port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Script script;
    QList<QByteArray> received_frames;
    QList<QByteArray> pushes;
    QByteArray rx;
    int markers_seen = 0;
    int markers_sent = 0;
    bool stopping = false;
    std::thread thread;
};

// Blocks until the kernel holds at least `count` unread bytes for the
// descriptor (bytes the Qt device has not taken in yet).
bool wait_unread_in_kernel(qintptr fd, int count, int timeout_ms = 20000);
int unread_in_kernel(qintptr fd);
