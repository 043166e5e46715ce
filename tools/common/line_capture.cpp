// SPDX-License-Identifier: Apache-2.0
#include "tools/common/line_capture.h"

#include "protocol/vocabulary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace krelt::tools {

qint64 capture_clock_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

Direction other(Direction direction)
{
    return direction == Direction::ToPlc ? Direction::FromPlc : Direction::ToPlc;
}

}  // namespace

bool LineCapture::open(const QString &path, qint64 size_limit, QString *error)
{
    QMutexLocker lock(&mutex);
    failed = false;
    return file.open(path, size_limit, error);
}

bool LineCapture::is_open() const
{
    QMutexLocker lock(&mutex);
    return file.is_open();
}

bool LineCapture::stopped() const
{
    QMutexLocker lock(&mutex);
    return failed;
}

void LineCapture::record(const QString &link, LinkKind kind, Direction direction, const QByteArray &bytes, bool dropped,
                         int line_size, qint64 time_us)
{
    if (bytes.isEmpty() && line_size <= 0)
        return;
    QMutexLocker lock(&mutex);
    if (!file.is_open())
        return;
    Link &state = links[link];
    state.kind = kind;
    QList<CutPiece> pieces;
    // Whatever this side still had open ends where the other side begins to send.
    state.sides[int(other(direction))].other_side_spoke(pieces);
    write_pieces(link, state, other(direction), pieces);
    pieces.clear();
    FrameCutter &side = state.sides[int(direction)];
    if (line_size > bytes.size()) {
        // Only part of what went over the line is known: it makes a packet of its own.
        side.finish(pieces);
        write_pieces(link, state, direction, pieces);
        const Content content = bytes.startsWith(frame_start) ? Content::Incomplete : Content::Noise;
        write_packet(link, kind, direction, CutPiece{content, bytes, dropped, time_us}, line_size);
        return;
    }
    side.feed(bytes, dropped, time_us, pieces);
    write_pieces(link, state, direction, pieces);
}

void LineCapture::end_link(const QString &link)
{
    QMutexLocker lock(&mutex);
    const auto found = links.find(link);
    if (found == links.end())
        return;
    for (const Direction direction : {Direction::ToPlc, Direction::FromPlc}) {
        QList<CutPiece> pieces;
        found->sides[int(direction)].finish(pieces);
        write_pieces(link, *found, direction, pieces);
    }
    links.erase(found);
}

void LineCapture::close()
{
    QMutexLocker lock(&mutex);
    // What is still open on every link, in the order it was seen.
    struct Open
    {
        QString name;
        LinkKind kind;
        Direction direction;
        CutPiece piece;
    };
    QList<Open> open;
    for (auto link = links.begin(); link != links.end(); ++link) {
        for (const Direction direction : {Direction::ToPlc, Direction::FromPlc}) {
            QList<CutPiece> pieces;
            link->sides[int(direction)].finish(pieces);
            for (const CutPiece &piece : pieces)
                open.append(Open{link.key(), link->kind, direction, piece});
        }
    }
    std::stable_sort(open.begin(), open.end(),
                     [](const Open &a, const Open &b) { return a.piece.time_us < b.piece.time_us; });
    for (const Open &each : open)
        write_packet(each.name, each.kind, each.direction, each.piece, -1);
    links.clear();
    file.close();
}

void LineCapture::write_pieces(const QString &name, const Link &link, Direction direction,
                               const QList<CutPiece> &pieces)
{
    for (const CutPiece &piece : pieces)
        write_packet(name, link.kind, direction, piece, -1);
}

void LineCapture::write_packet(const QString &name, LinkKind kind, Direction direction, const CutPiece &piece,
                               int line_size)
{
    if (!file.is_open())
        return;
    const QByteArray header =
        capture_header(direction, kind, piece.content, piece.dropped ? capture_flag_dropped : 0, name);
    const int size = line_size > piece.bytes.size() ? header.size() + line_size : -1;
    if (!file.write(piece.time_us, header + piece.bytes, size) && !failed) {
        // Said once, straight to standard error: a tool may be recording from its message handler.
        failed = true;
        std::fprintf(stderr, "capture stopped: %s\n", qPrintable(file.error()));
    }
}

}  // namespace krelt::tools
