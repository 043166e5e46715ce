// SPDX-License-Identifier: Apache-2.0
// The byte arrays a driver's single-area reads are composed and answered in,
// kept from one read to the next: a read whose arrays nobody else holds any
// more writes over them and allocates nothing. The books of replies owed keep
// a frame until its reply is settled, and the link the last answer's frame,
// so frames take turns in a few places; an answer the host keeps is left to
// the host.
#pragma once

#include "protocol/area_request.h"
#include "protocol/request_composer.h"

#include <QByteArray>

#include <array>
#include <utility>

namespace krelt {

class ReadRoom
{
public:
    // The arrays to compose the next read in.
    ComposeRoom lend()
    {
        lent_frame = -1;
        for (int i = 0; i < int(frames.size()); ++i) {
            if (frames[size_t(i)].isDetached()) {
                lent_frame = i;
                break;
            }
        }
        return ComposeRoom{std::move(items), lent_frame >= 0 ? std::move(frames[size_t(lent_frame)]) : QByteArray()};
    }
    // Takes the arrays of the read composed in them back, once it is answered.
    void keep(ComposedRequest &composed)
    {
        items = std::move(composed.items);
        const int place = lent_frame >= 0 ? lent_frame : int(next_place++ % frames.size());
        frames[size_t(place)] = std::move(composed.frame);
    }

    // The data of the last answer.
    QByteArray answer;

private:
    QByteArray items;
    std::array<QByteArray, 3> frames;
    int lent_frame = -1;
    unsigned next_place = 0;
};

}  // namespace krelt
