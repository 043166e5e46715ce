// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/responder.h"

#include "protocol/hex_digits.h"
#include "protocol/vocabulary.h"

namespace krelt::sim {

namespace {

// Turns a parsed request into the bytes of its reply. A refusal already found in parsing wins;
// otherwise the addresses are checked against the point store, and points are read or written only
// after that, so a refused request changes nothing. Responder picks the register image by station
// and, when writes must not stick, wraps it so that the same path runs with its stores dropped.
bool is_write(int command)
{
    return command == CommandWriteBit || command == CommandWriteBits || command == CommandWriteWords;
}

// Tests only the two ends of the run, so it relies on the points between them being held whenever
// both ends are. Address 100 with count 3 and step 16 tests 100 and 132.
bool holds_run(const PointStore &store, const RegisterType &type, int addr, int count, int step)
{
    // Worked out in 64 bits so that a large count times step cannot overflow an int and wrap back
    // into range.
    const qint64 last = addr + qint64(count - 1) * step;
    return store.holds(type, addr) && store.holds(type, last);
}

Refusal check_addresses(const Request &request, const PointStore &store, const RequestRules &rules)
{
    if (request.command_code == CommandMixedRead) {
        if (!rules.mixed_range_checked)
            return RefuseNone;
        for (const MixedElement &e : request.elements) {
            // An element of no words is skipped, since its last point would come out one step
            // before its first. One bad element refuses the whole request before any data is read.
            if (e.words > 0 && !holds_run(store, *e.type, e.addr, e.words, e.step))
                return RefuseAddress;
        }
        return RefuseNone;
    }
    const AreaRequest &area = request.area;
    if (is_write(request.command_code) && !rules.write_data_checked)
        return RefuseNone;
    return holds_run(store, *area.type, area.addr, area.count, area.step) ? RefuseNone : RefuseAddress;
}

QByteArray serve_area(PointStore &store, int command, const AreaRequest &area)
{
    QByteArray data;
    if (is_write(command)) {
        // The number of points stored follows the values, not the count. The empty data returned
        // makes the reply to a write a bare acceptance.
        for (int k = 0; k < area.values.size(); ++k)
            store.set(*area.type, area.addr + k * area.step, area.values[k]);
        return data;
    }
    for (int k = 0; k < area.count; ++k)
        append_hex(data, store.get(*area.type, area.addr + k * area.step), area.digits);
    return data;
}

// A station's memory whose points the PLC's own program drives: writes to it change nothing.
class KeptValues final : public PointStore
{
public:
    // Holds only a reference, so the wrapped store must outlive this object.
    explicit KeptValues(const PointStore &store) : store(store) {}
    bool holds(const RegisterType &type, qint64 addr) const override { return store.holds(type, addr); }
    quint32 get(const RegisterType &type, int addr) const override { return store.get(type, addr); }
    void set(const RegisterType &, int, quint32) override {}

private:
    const PointStore &store;
};

QByteArray serve_mixed(const PointStore &store, const QList<MixedElement> &elements)
{
    QByteArray data;
    for (const MixedElement &e : elements) {
        for (int k = 0; k < e.words; ++k)
            append_hex(data, store.get(*e.type, e.addr + k * e.step), e.digits);
    }
    return data;
}

}  // namespace

QByteArray reply_frame(int station, const QByteArray &command, char error, const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + reply_overhead);
    out.append(frame_start);
    // Cut to the low byte to fit the two digits: 261 (0x105) goes out as 05.
    append_hex(out, quint32(station) & 0xFF, 2);
    out.append(command);
    out.append(error);
    out.append(data);
    // Taken over what is in the buffer so far, so it must come after the data and before the end
    // character.
    append_hex(out, sum_check(out.constData(), out.size()), 2);
    out.append(frame_end);
    return out;
}

QByteArray answer_request(const Request &request, PointStore &store, const RequestRules &rules)
{
    QByteArray command = request.command;
    for (char &c : command) {  // echo only printable characters
        // Bytes from 0x80 up are replaced whether char is signed or not: as negative numbers they
        // fall below 0x20, else they exceed 0x7E.
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    command = command.leftJustified(2, '?');
    Refusal refusal = request.refusal;
    if (!refusal)
        refusal = check_addresses(request, store, rules);
    // The refusal's own value is the error character, unless the rules set one code for all
    // refusals.
    if (refusal)
        return reply_frame(request.station, command, rules.refusal_code ? rules.refusal_code : char(refusal), {});

    const QByteArray data = request.command_code == CommandMixedRead
                                ? serve_mixed(store, request.elements)
                                : serve_area(store, request.command_code, request.area);
    return reply_frame(request.station, command, reply_accepted, data);
}

std::optional<Request> Responder::request_for_us(const QByteArray &frame) const
{
    std::optional<Request> request = parse_request(frame);
    if (request && !stations.contains(request->station))
        request.reset();
    return request;
}

QByteArray Responder::answer(const Request &request, bool store_writes)
{
    RegisterImage &image = memory.station(request.station);
    if (store_writes)
        return answer_request(request, image);
    // The wrapper still answers holds() from the image, so a write outside it is refused just as a
    // stored one would be.
    KeptValues kept(image);
    return answer_request(request, kept);
}

}  // namespace krelt::sim
