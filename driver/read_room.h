// SPDX-License-Identifier: Apache-2.0
// Where a driver's single-area reads are composed and answered, kept from one
// read to the next. A read that asks what the one before asked sends the
// same frame again, composed once; any other is composed in the byte arrays
// of the reads before where nobody else holds them any more, and allocates
// nothing then. The books of replies owed keep a frame until its reply is
// settled, and the link the last answer's frame, so frames take turns in a
// few places; an answer the host keeps is left to the host.
#pragma once

#include "protocol/area_request.h"
#include "protocol/request_composer.h"

#include <QByteArray>

#include <array>
#include <optional>

namespace krelt {

class ReadRoom
{
public:
    // The composition of the read `request`.
    const std::optional<ComposedRequest> &compose(const AreaRequest &request);

    // The data of the last answer.
    QByteArray answer;

private:
    // The arrays of the last composition go back to the room.
    ComposeRoom lend();

    AreaRequest last_request;
    std::optional<ComposedRequest> last;
    QByteArray items;
    std::array<QByteArray, 3> frames;
    unsigned next_place = 0;
};

}  // namespace krelt
