// SPDX-License-Identifier: Apache-2.0
// The simulator's request parser and responder, as any client that connects reaches them.
// Raw frames: whatever parses is answered by a well-made reply frame (start, the station and
// command echoed, an error code, hex data, the sum of everything before it, end). Composed
// frames: a request the driver composes and the simulator carries out is answered by a frame
// the driver's decoder accepts for it, with the points' values; one the simulator refuses is
// never accepted by the decoder as a good answer.
#include "fuzz/fuzz_input.h"
#include "protocol/mixed_codec.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"
#include "tools/sim/register_image.h"
#include "tools/sim/request.h"
#include "tools/sim/responder.h"

#include <vector>

FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

constexpr uint8_t flag_composed = 1;
constexpr uint8_t flag_mixed = 2;
constexpr uint8_t flag_write = 4;
constexpr uint8_t flag_lax_rules = 8;

// The simulator's register image, filled once with values made from the addresses; what an
// input writes is put back when it is done, so that every input starts from the same memory.
class FreshStore final : public sim::PointStore
{
public:
    ~FreshStore() override
    {
        for (auto undo = written.rbegin(); undo != written.rend(); ++undo)
            image().set(*undo->type, undo->addr, undo->value);
    }
    bool holds(const RegisterType &type, qint64 addr) const override { return image().holds(type, addr); }
    quint32 get(const RegisterType &type, int addr) const override { return image().get(type, addr); }
    void set(const RegisterType &type, int addr, quint32 value) override
    {
        written.push_back({&type, addr, image().get(type, addr)});
        image().set(type, addr, value);
    }

private:
    struct Undo
    {
        const RegisterType *type;
        int addr;
        quint32 value;
    };
    static sim::RegisterImage &image()
    {
        static sim::RegisterImage *filled = [] {
            auto *memory = new sim::RegisterImage;
            for (const RegisterType &type : register_types) {
                if (type.kind != PointKind::Bit && type.kind != PointKind::Register16
                    && type.kind != PointKind::Register32)
                    continue;
                for (int addr = 0; memory->holds(type, addr); ++addr) {
                    const quint32 value = quint32(addr) * 2654435761u ^ quint32(type.area) << 24;
                    memory->set(type, addr, type.kind == PointKind::Bit ? value >> 31 : value);
                }
            }
            return memory;
        }();
        return *filled;
    }
    std::vector<Undo> written;
};

// The test peer's kind of memory, for its laxer rules: a mixed read is served at any address, so
// the values follow from the address alone (the register image holds only its areas).
class AnyAddress final : public sim::PointStore
{
public:
    bool holds(const RegisterType &type, qint64 addr) const override
    {
        return addr >= 0 && addr <= type.highest_address;
    }
    quint32 get(const RegisterType &type, int addr) const override
    {
        const quint32 value = quint32(addr) * 2654435761u;
        return type.kind == PointKind::Bit ? value >> 31 : type.frame_digits() == 8 ? value : value & 0xFFFF;
    }
    void set(const RegisterType &, int, quint32) override {}
};

bool is_hex_upper(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int hex_value(const QByteArray &text, int at, int digits)
{
    int value = 0;
    for (int k = 0; k < digits; ++k) {
        const char c = text[at + k];
        value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return value;
}

// A reply frame as a host reads it, worked out here from the frame layout alone.
void expect_well_made_reply(const QByteArray &reply, const sim::Request &request)
{
    fuzz::expect(reply.size() >= reply_overhead);
    fuzz::expect(reply.front() == frame_start && reply.back() == frame_end);
    // The command is echoed as far as it prints; all else is upper-case hex.
    const auto prints = [](char c) { return c >= 0x20 && c < 0x7F; };
    for (int k = 1; k < reply.size() - 1; ++k)
        fuzz::expect(k == reply_error_offset || (k == 3 || k == 4 ? prints(reply[k]) : is_hex_upper(reply[k])));
    fuzz::expect(hex_value(reply, 1, 2) == request.station);
    if (request.command.size() == 2 && prints(request.command[0]) && prints(request.command[1]))
        fuzz::expect(reply.mid(3, 2) == request.command);
    const char error = reply[reply_error_offset];
    fuzz::expect(error == reply_accepted || error == request.refusal || error >= '1');
    unsigned sum = 0;
    for (int k = 0; k < reply.size() - 3; ++k)
        sum += quint8(reply[k]);
    fuzz::expect(hex_value(reply, reply.size() - 3, 2) == int(sum % 256));
    if (error != reply_accepted)
        fuzz::expect(reply.size() == reply_overhead);
}

void raw_frame(fuzz::Input &in, uint8_t flags)
{
    sim::RequestRules rules;
    if (flags & flag_lax_rules) {
        rules.count_zero_means_256 = false;
        rules.exact_address_width = true;
        rules.element_count_modulo_256 = false;
        rules.write_data_checked = false;
        rules.mixed_range_checked = false;
    }
    // As the frame reader cuts them: no start or end character inside.
    QByteArray frame = in.rest().replace(frame_start, "").replace(frame_end, "");
    frame.prepend(frame_start);
    frame.append(frame_end);
    const std::optional<sim::Request> request = sim::parse_request(frame, rules);
    if (!request)
        return;
    fuzz::expect(is_station(request->station));
    FreshStore image;
    AnyAddress any;
    sim::PointStore &store = flags & flag_lax_rules ? static_cast<sim::PointStore &>(any) : image;
    const QByteArray reply = sim::answer_request(*request, store, rules);
    fuzz::expect(request->refusal == sim::RefuseNone || reply[reply_error_offset] == request->refusal);
    expect_well_made_reply(reply, *request);
}

void composed_area(fuzz::Input &in, uint8_t flags)
{
    const Op op = flags & flag_write ? OpWrite : OpRead;
    const QString type = fuzz::register_prefix(in.byte());
    const int addr = in.int16() & 0x7FFF;
    const int count = 1 + in.byte() % 40;
    const RegisterType *row = find_register_type(type);
    const int host_bytes = row ? row->host_bytes() : 2;
    const int data_bits = row && row->kind == PointKind::Bit ? 1 : 16;
    const int station = in.byte();
    const QByteArray data = in.rest().left(count * host_bytes).leftJustified(count * host_bytes, '\0');
    const AreaRequest request{op, type, addr, count * host_bytes, data_bits, count, station, data};
    const std::optional<ComposedRequest> composed = compose_request(request);
    if (!composed)
        return;
    const std::optional<sim::Request> parsed = sim::parse_request(composed->frame);
    fuzz::expect(parsed.has_value());
    FreshStore store;
    const QByteArray reply = sim::answer_request(*parsed, store);
    QByteArray answer;
    const int status = decode_reply(request, composed.value(), reply, answer);
    // A refusal is never a good answer; what the simulator carried out always is.
    fuzz::expect((status == 0) == (reply[reply_error_offset] == reply_accepted));
    if (status != 0 || op != OpRead)
        return;
    fuzz::expect(answer.size() == count * host_bytes);
    for (int k = 0; k < count; ++k) {
        quint32 got = 0;
        for (int b = 0; b < host_bytes; ++b)
            got |= quint32(quint8(answer[k * host_bytes + b])) << (8 * b);
        // The points the host asked for, as the memory holds them (a read of bits may go as words).
        const quint32 held = store.get(*row, addr + k * row->address_step());
        fuzz::expect(got == (host_bytes == 4 ? held : held & (host_bytes == 2 ? 0xFFFF : 1)));
    }
}

void composed_mixed(fuzz::Input &in)
{
    const int station = in.byte();
    QList<DataElementGroup> groups;
    const int group_count = 1 + in.byte() % 8;
    for (int g = 0; g < group_count; ++g)
        groups.append(DataElementGroup{fuzz::register_prefix(in.byte()), in.int16() & 0x7FFF, in.byte() % 20});
    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station, groups);
    // A mixed read that asks for no data is never answered well: the driver wants one character more.
    if (!composed || composed->expected_reply_length <= reply_overhead)
        return;
    const std::optional<sim::Request> parsed = sim::parse_request(composed->frame);
    fuzz::expect(parsed.has_value());
    FreshStore store;
    const QByteArray reply = sim::answer_request(*parsed, store);
    QByteArray data;
    const int status = decode_mixed_reply(composed.value(), reply, data);
    fuzz::expect((status == 0) == (reply[reply_error_offset] == reply_accepted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    if (!(flags & flag_composed))
        raw_frame(in, flags);
    else if (flags & flag_mixed)
        composed_mixed(in);
    else
        composed_area(in, flags);
    return 0;
}
