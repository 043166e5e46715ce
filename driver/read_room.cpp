// SPDX-License-Identifier: Apache-2.0
#include "driver/read_room.h"

#include <utility>

namespace krelt {

namespace {

bool asks_the_same(const AreaRequest &a, const AreaRequest &b)
{
    return a.op == b.op && a.addr == b.addr && a.len == b.len && a.data_bits == b.data_bits
           && a.type_count == b.type_count && a.station_no == b.station_no && a.data == b.data && a.type == b.type;
}

}  // namespace

// The reference is to the member itself, so the next call that composes anew changes what it
// refers to.
const std::optional<ComposedRequest> &ReadRoom::compose(const AreaRequest &request)
{
    // A request that could not be framed leaves no value here, so asking it again composes it
    // again.
    if (last && asks_the_same(request, last_request))
        return last;
    last = compose_request(request, lend());
    last_request = request;
    return last;
}

ComposeRoom ReadRoom::lend()
{
    if (last) {
        items = std::move(last->items);
        // Places are filled in turn 0, 1, 2, 0: the fourth frame replaces the first, whose bytes
        // live on only with whoever still shares them.
        frames[next_place++ % frames.size()] = std::move(last->frame);
        last.reset();
    }
    ComposeRoom room{std::move(items), QByteArray()};
    for (QByteArray &frame : frames) {
        // Detached means no other QByteArray shares the bytes, so they can be overwritten without
        // a copy; if all three are shared, the room goes out with an empty frame.
        if (frame.isDetached()) {
            room.frame = std::move(frame);
            break;
        }
    }
    return room;
}

}  // namespace krelt
