// SPDX-License-Identifier: Apache-2.0
// Pacing: the characters of a reply go out one character time apart, as a line at a given baud
// rate delivers them. A character is written when it would have fully arrived at the other end of
// such a line: the first one character time after the reply is ready, each next one a character
// time later. Never earlier; a few may be written together (see burst_ns) so that a fast line
// does not cost a wake-up per character, but the first character of a piece goes alone, and the
// last one, which ends a reply for the host, is waited for to the microsecond (see spin_ns).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace krelt::sim {

class Pacer : public QObject
{
    Q_OBJECT
public:
    // A character may wait this long for the next one so that both go out in one write.
    static constexpr qint64 burst_ns = 200'000;
    // A wake-up comes up to some 150 us late: the timer wakes this much before the last character
    // of a piece is due, and the rest is a short busy wait.
    static constexpr qint64 spin_ns = 150'000;

    // `character_ns` 0: no pacing.
    explicit Pacer(double character_ns, QObject *parent = nullptr);
    ~Pacer() override;

    bool on() const { return character_ns > 0; }
    // The timer runs: characters are held back until due() is emitted.
    bool waiting() const { return armed; }

    // A piece is ready: its first character is due one character time from now, or one character
    // time after the line's previous character if that is later.
    void begin();
    // How many of the `remaining` characters of the piece may be written now. When some are left,
    // due() is emitted once the next of them may go.
    int take(int remaining);

    // The clock the due times are counted on (CLOCK_MONOTONIC, nanoseconds).
    static qint64 now_ns();

signals:
    void due();

private:
    void arm(double at_ns);
    void on_timer();

    double character_ns;
    double next_due_ns = 0;  // when the next character may be written
    bool started = false;    // a character of the piece has been written
    int timer_fd = -1;
    QSocketNotifier *notifier = nullptr;
    bool armed = false;
};

}  // namespace krelt::sim
