// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/fault_injector.h"

#include "protocol/hex_digits.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"

#include <algorithm>

namespace krelt::sim {

// A byte as the two hex digits a frame carries it in (a station field, a sum check).
static QByteArray hex_byte(int value)
{
    // The mask wraps what callers push past one byte: 0xFF + 1 comes out as 00.
    QByteArray text;
    append_hex(text, quint64(value) & 0xFF, 2);
    return text;
}

static bool to_int(const QString &text, int low, int high, int &out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    // Written only on success, so a caller's default survives text that is not a number or is out
    // of range.
    out = value;
    return true;
}

bool FaultInjector::add(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    const QString name = parts.value(0);
    Fault f{Silence, 0, 0, 0, {}};
    f.text = text;
    // Stays false when no branch matches, so an unknown name, or a wrong number of parts, ends in
    // the error below.
    bool ok = false;
    if (name == QLatin1String("silence")) {
        ok = parts.size() == 1;
    } else if (name == QLatin1String("delay") && parts.size() == 2) {
        f.kind = Delay;
        // A single number is a fixed delay: 5 gives a = b = 5, and 5-20 gives a = 5, b = 20. The
        // second bound is checked against the first, so 20-5 is refused.
        const QStringList range = parts[1].split(QLatin1Char('-'));
        ok = to_int(range[0], 0, 3600000, f.a);
        f.b = f.a;
        if (ok && range.size() == 2)
            ok = to_int(range[1], f.a, 3600000, f.b);
        ok = ok && range.size() <= 2;
    } else if (name == QLatin1String("error") && parts.size() == 2) {
        f.kind = Error;
        ok = parts[1].size() == 1 && parts[1][0].unicode() > 0x20 && parts[1][0].unicode() < 0x7F;
        if (ok)
            f.code = char(parts[1][0].unicode());
    } else if (name == QLatin1String("bad-sum")) {
        f.kind = BadSum;
        ok = parts.size() == 1;
    } else if (name == QLatin1String("bad-station")) {
        f.kind = BadStation;
        ok = parts.size() == 1;
    } else if (name == QLatin1String("truncate")) {
        f.kind = Truncate;
        // Marks that no length was given; an explicit length is at least 0 and so cannot be
        // mistaken for it.
        f.a = -1;
        ok = parts.size() == 1 || (parts.size() == 2 && to_int(parts[1], 0, 1 << 20, f.a));
    } else if (name == QLatin1String("split") && parts.size() == 3) {
        f.kind = Split;
        ok = to_int(parts[1], 1, 1 << 16, f.a) && to_int(parts[2], 0, 3600000, f.b);
    } else if (name == QLatin1String("lose-writes")) {
        f.kind = LoseWrites;
        ok = parts.size() == 1;
    } else if (name == QLatin1String("hold")) {
        f.kind = Hold;
        ok = parts.size() == 1;
    } else if (name == QLatin1String("duplicate") && parts.size() == 2) {
        f.kind = Duplicate;
        ok = to_int(parts[1], 0, 3600000, f.a);
    } else if (name == QLatin1String("garbage") && parts.size() == 2) {
        f.kind = Garbage;
        ok = to_int(parts[1], 0, 1 << 20, f.a);
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("invalid --fault value: %1").arg(text);
        return false;
    }
    faults.append(f);
    return true;
}

int FaultInjector::between(int low, int high)
{
    // The distribution requires low <= high. Equal bounds take no draw, so a fixed delay does not
    // shift the generator's sequence for a given seed.
    return low >= high ? low : std::uniform_int_distribution<int>(low, high)(generator);
}

void FaultInjector::set_sum(QByteArray &reply)
{
    if (reply.size() < reply_overhead)
        return;
    // The sum covers all before its own two digits, and the last byte stays as it is: in a 12-byte
    // reply bytes 0 to 8 are summed and bytes 9 and 10 replaced.
    reply.replace(reply.size() - 3, 2, hex_byte(sum_check(reply.constData(), reply.size() - 3)));
}

bool FaultInjector::strikes()
{
    // The draw lies in [0, 1), so rate 1 strikes each time and rate 0 never. With no faults
    // nothing is drawn.
    return !faults.isEmpty() && std::uniform_real_distribution<double>(0.0, 1.0)(generator) < rate;
}

bool FaultInjector::loses_writes() const
{
    return std::any_of(faults.begin(), faults.end(), [](const Fault &f) { return f.kind == LoseWrites; });
}

QList<Piece> FaultInjector::shape(const QByteArray &reply, bool struck, QString *note)
{
    if (!struck)
        return {Piece{0, reply}};
    return in_pieces(changed(reply), note);
}

// Content first (each keeps the sum check right, so that one thing alone is wrong), then length.
QByteArray FaultInjector::changed(const QByteArray &reply)
{
    QByteArray bytes = reply;
    // Each loop is a pass over the whole list, so the kind of a fault decides when it applies, not
    // its place on the command line.
    for (const Fault &f : faults) {
        if (f.kind == Error && bytes.size() >= reply_overhead) {
            bytes[reply_error_offset] = f.code;
            set_sum(bytes);
        } else if (f.kind == BadStation && bytes.size() >= reply_overhead) {
            // The station is read as hex and moved on by one, so 0F becomes 10 and FF wraps to 00.
            const int station = bytes.mid(1, 2).toInt(nullptr, 16);
            bytes.replace(1, 2, hex_byte(station + 1));
            set_sum(bytes);
        }
    }
    // Has to follow the content faults: their set_sum would put a spoiled sum right again.
    for (const Fault &f : faults) {
        if (f.kind == BadSum && bytes.size() >= reply_overhead) {
            const int sum = bytes.mid(bytes.size() - 3, 2).toInt(nullptr, 16);
            bytes.replace(bytes.size() - 3, 2, hex_byte(sum + 1));
        }
    }
    // Comes after the sum faults, which find their fields by counting from the end of a whole
    // reply. A 9-byte reply is halved to 4 bytes; a length beyond the reply leaves it whole.
    for (const Fault &f : faults) {
        if (f.kind == Truncate)
            bytes.truncate(f.a < 0 ? bytes.size() / 2 : f.a);
    }
    // Appended after the cut, so that truncation does not remove the garbage.
    for (const Fault &f : faults) {
        if (f.kind == Garbage) {
            for (int i = 0; i < f.a; ++i)
                bytes.append(char(between(0, 255)));
        }
    }
    return bytes;
}

// Then timing: no reply at all, a delay before it, pieces with pauses between, the whole sent again.
QList<Piece> FaultInjector::in_pieces(const QByteArray &bytes, QString *note)
{
    QStringList applied;
    int delay = 0;
    int split = 1, pause = 0;
    int again = -1;  // the pause before the reply is sent a second time; none when negative
    bool silent = false;
    bool hold = false;
    // Repeated delays add up: delay:100 with delay:5-20 waits 105 to 120 ms. Of several splits or
    // duplicates the last one counts.
    for (const Fault &f : faults) {
        applied.append(f.text);
        if (f.kind == Silence)
            silent = true;
        else if (f.kind == Delay)
            delay += between(f.a, f.b);
        else if (f.kind == Split)
            split = f.a, pause = f.b;
        else if (f.kind == Duplicate)
            again = f.a;
        else if (f.kind == Hold)
            hold = true;
    }
    // Filled in before the silent return, so that a reply which is never sent is still accounted
    // for.
    if (note)
        *note = applied.join(QLatin1Char(' '));
    QList<Piece> pieces;
    if (silent)
        return pieces;
    // No more pieces than bytes, so none is empty; at least one, so the divisions below are
    // defined and an empty reply still gives one piece.
    split = qMax(1, qMin(split, int(bytes.size())));
    const int size = bytes.size();
    for (int i = 0; i < split; ++i) {
        // The product is taken in 64 bits because size times index can exceed an int. Each piece
        // ends where the next begins: 10 bytes in 3 pieces are cut at 3 and 6, giving 3, 3 and 4
        // bytes.
        const int from = int(qint64(size) * i / split);
        const int to = int(qint64(size) * (i + 1) / split);
        pieces.append(Piece{i == 0 ? delay : pause, bytes.mid(from, to - from)});
    }
    // The second copy goes out in one piece, even when the first was split.
    if (again >= 0 && !bytes.isEmpty())
        pieces.append(Piece{again, bytes});
    // Only the first piece waits for the next frame; the others follow it with their own pauses.
    if (hold && !pieces.isEmpty())
        pieces.first().held = true;
    return pieces;
}

}  // namespace krelt::sim
