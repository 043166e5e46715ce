#include "responder.h"

#include "hex_digits.h"
#include "register_model.h"
#include "request.h"
#include "request_composer.h"

namespace krelt::sim {

namespace {

QByteArray serve_area(RegisterImage &image, int command, const AreaRequest &area)
{
    QByteArray data;
    const bool write = command == 0x42 || command == 0x45 || command == 0x47;
    for (int k = 0; k < area.count; ++k) {
        const int addr = area.addr + k * area.step;
        if (write)
            image.set(area.point, addr, area.values[k]);
        else
            append_hex(data, image.get(area.point, addr), area.digits);
    }
    return data;
}

QByteArray serve_mixed(RegisterImage &image, const QList<MixedElement> &elements)
{
    QByteArray data;
    for (const MixedElement &e : elements) {
        for (int k = 0; k < e.words; ++k)
            append_hex(data, image.get(e.point, e.addr + k * e.step), e.digits);
    }
    return data;
}

} // namespace

QByteArray reply_frame(int station, const QByteArray &command, char error, const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + reply_overhead);
    out.append(frame_start);
    append_hex(out, quint32(station) & 0xFF, 2);
    out.append(command);
    out.append(error);
    out.append(data);
    append_hex(out, sum_check(out.constData(), out.size()), 2);
    out.append(frame_end);
    return out;
}

std::optional<QByteArray> Responder::answer(const QByteArray &frame)
{
    const std::optional<Request> request = parse_request(frame);
    if (!request || !stations_.contains(request->station))
        return std::nullopt;
    QByteArray command = request->command;
    for (char &c : command) {  // echo only printable characters
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    command = command.leftJustified(2, '?');
    if (request->refusal)
        return reply_frame(request->station, command, request->refusal, {});

    RegisterImage &image = memory_.station(request->station);
    const int code = request->command.toInt(nullptr, 16);
    const QByteArray data = code == 0x15 ? serve_mixed(image, request->elements)
                                         : serve_area(image, code, request->area);
    return reply_frame(request->station, command, '0', data);
}

} // namespace krelt::sim
