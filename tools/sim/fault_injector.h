// SPDX-License-Identifier: Apache-2.0
// Fault injection: turns one reply into the pieces actually written, with the pause before each.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <random>

namespace krelt::sim {

struct Piece
{
    int delay_ms = 0;  // pause before writing `bytes`, after the previous piece
    QByteArray bytes;
    bool held = false;  // not written before the next frame comes in (its pause runs from then)
};

class FaultInjector
{
public:
    // Parses one --fault value; false with a message in `error` when it is not valid.
    bool add(const QString &text, QString *error);
    void set_rate(double fraction) { rate = fraction; }
    void set_seed(quint64 seed) { generator.seed(seed); }
    bool active() const { return !faults.isEmpty(); }

    // Whether the faults strike the next request: all of them do, at the rate's share of requests.
    // One draw per request answered, before it is served.
    bool strikes();
    // A struck write is answered as usual but its values are not stored (lose-writes).
    bool loses_writes() const;

    // The pieces to write for `reply` (none for silence); `note` names the faults applied. A reply
    // not `struck` goes out as it is.
    QList<Piece> shape(const QByteArray &reply, bool struck, QString *note);

private:
    enum Kind { Silence, Delay, Error, BadSum, BadStation, Truncate, Split, Garbage, LoseWrites, Duplicate, Hold };
    struct Fault
    {
        Kind kind;
        int a = 0;  // delay min, truncate length (-1: half), pieces, garbage bytes, duplicate pause
        int b = 0;  // delay max, split pause
        char code = 0;
        QString text;
    };
    int between(int low, int high);
    static void set_sum(QByteArray &reply);
    QByteArray changed(const QByteArray &reply);                     // the content and length faults
    QList<Piece> in_pieces(const QByteArray &bytes, QString *note);  // the timing faults

    QList<Fault> faults;
    double rate = 1.0;
    std::mt19937_64 generator{1};
};

}  // namespace krelt::sim
