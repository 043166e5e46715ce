// SPDX-License-Identifier: Apache-2.0
#include "protocol/mixed_codec.h"

#include "framework/status.h"
#include "protocol/hex_digits.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"

#include <QVarLengthArray>

#include <climits>

namespace krelt {

namespace {

constexpr int shortest_reply = 10;

struct Element
{
    char code;
    bool bits;
    qint64 address;     // written modulo 16^4
    qint64 word_count;  // written modulo 16^2
    int word_chars;     // reply characters of one word: 4, or 8 for double words
};

// 64-bit arithmetic keeps huge counts and extreme addresses defined; the
// frame carries the low digits of what the PLC's 32-bit formulas give.
Element element_of(const DataElementGroup &group)
{
    const RegisterType *row = find_register_type(group.type);
    const PointKind kind = row ? row->kind : PointKind::Register16;
    Element e;
    e.code = row ? row->mixed_code : '\0';
    e.bits = kind == PointKind::Bit;
    e.word_chars = mixed_word_chars(e.code);
    e.word_count = group.count;
    if (e.bits) {
        // The element address counts the bytes of the bit area: two for each word of 16 bits.
        e.address = qint64(group.addr / 16) * 2;
        e.word_count = (qint64(group.addr % 16) + group.count + 15) / 16;
    } else if (kind == PointKind::BitWord16) {
        e.address = qint64(group.addr / 16) * 2;
    } else if (kind == PointKind::Register32) {
        e.address = qint64(group.addr) - drc_mixed_offset;
    } else {
        e.address = group.addr;
    }
    return e;
}

// The elements of the groups in their order; on the stack for most requests.
using Elements = QVarLengthArray<Element, 64>;

// Fills `elements` from the groups and returns the characters of data they
// all take in the reply, or -1 when a group has a negative count or the
// reply could not be counted in an int.
qint64 elements_of(const QList<DataElementGroup> &groups, Elements &elements)
{
    qint64 total = 0;
    for (const DataElementGroup &group : groups) {
        if (group.count < 0)
            return -1;
        const Element e = element_of(group);
        total += qMax<qint64>(0, e.word_count) * e.word_chars;
        if (total > INT_MAX - reply_overhead)
            return -1;
        elements.append(e);
    }
    return total;
}

// Two hexadecimal digits as one byte; a character that is no hex digit counts as 255.
uchar byte_at(const char *text)
{
    const auto digit = [](char c) {
        const int value = hex_digit_value(c);
        return value < 0 ? 255 : value;
    };
    return uchar((digit(text[0]) * 16 + digit(text[1])) % 256);
}

int plc_error_status(char code)
{
    if (code == reply_accepted)
        return StatusOk;
    const int value = hex_digit_value(code);
    return value < 0 ? int(StatusMixedPlcErrorUnknown) : int(StatusMixedPlcErrorBase) + value;
}

// Appends one group's answer bytes from its data characters at `text`.
void decode_group(const DataElementGroup &group, const Element &e, const char *text, QByteArray &out)
{
    if (e.word_chars == 8) {
        for (qint64 w = 0; w < e.word_count; ++w, text += 8) {
            for (int b = 3; b >= 0; --b)
                out.append(char(byte_at(text + 2 * b)));
        }
        return;
    }
    if (!e.bits) {
        for (qint64 w = 0; w < e.word_count; ++w, text += 4) {
            out.append(char(byte_at(text + 2)));
            out.append(char(byte_at(text)));
        }
        return;
    }
    int appended = 0;
    int bit = group.addr & 15;
    for (qint64 w = 0; w < e.word_count && appended < group.count; ++w, text += 4, bit = 0) {
        const unsigned word = unsigned(byte_at(text)) << 8 | byte_at(text + 2);
        for (; bit < 16 && appended < group.count; ++bit, ++appended)
            out.append(char((word >> bit) & 1u));
    }
}

}  // namespace

std::optional<ComposedMixedRead> compose_mixed_read(int station_no, const QList<DataElementGroup> &groups)
{
    Elements elements;
    const qint64 chars = elements_of(groups, elements);
    if (chars < 0 || qint64(groups.size()) * mixed_element_chars > INT_MAX - request_overhead)
        return std::nullopt;

    ComposedMixedRead composed;
    QByteArray &frame = composed.frame;
    frame.reserve(request_overhead + mixed_element_chars * groups.size());
    frame.append(frame_start);
    append_hex(frame, station_no, 2);
    append_hex(frame, CommandMixedRead, 2);
    append_hex(frame, groups.size(), 2);
    for (const Element &e : elements) {
        append_hex(frame, e.word_count, 2);
        frame.append(e.code);
        append_hex(frame, e.address, 4);
    }
    append_hex(frame, sum_check(frame.constData(), frame.size()), 2);
    frame.append(frame_end);
    composed.expected_reply_length = int(reply_overhead + chars);
    composed.groups = groups;
    return composed;
}

int decode_mixed_reply(const ComposedMixedRead &composed, const QByteArray &reply, QByteArray &data)
{
    const QList<DataElementGroup> &groups = composed.groups;
    const QByteArray &request_head = composed.frame;
    // Groups that the composer refuses were never sent: no reply answers them.
    Elements elements;
    const qint64 chars = elements_of(groups, elements);
    if (chars < 0)
        return StatusRequestNotFramed;

    if (reply.isEmpty() || reply.at(0) != frame_start)
        return StatusMixedReplyMismatch;
    // Station field and command code; a request head too short to hold them
    // matches no reply, a reply too short to hold them is too short.
    constexpr int echo_end = reply_error_offset;
    if (request_head.size() < echo_end)
        return StatusMixedReplyMismatch;
    for (int i = 1; i < echo_end && i < reply.size(); ++i) {
        if (reply.at(i) != request_head.at(i))
            return StatusMixedReplyMismatch;
    }
    // A PLC that refuses the request answers with its error code and no
    // data: that code is the answer even when the reply is short.
    if (reply.size() <= reply_error_offset)
        return StatusMixedReplyTooShort;
    const int plc_status = plc_error_status(reply.at(reply_error_offset));
    if (plc_status != StatusOk)
        return plc_status;
    if (reply.size() < shortest_reply)
        return StatusMixedReplyTooShort;

    // The sum check lies after the groups' data, followed by the end
    // character and nothing more: a longer reply answers another request. A
    // reply shorter than that is judged by its own last bytes.
    const qint64 whole = qMax<qint64>(reply_overhead + chars, shortest_reply);
    const int summed = int(qMin<qint64>(reply.size(), whole)) - reply_tail_chars;
    char sum[2];
    put_hex(sum, sum_check(reply.constData(), summed), 2);
    if (reply.at(summed) != sum[0] || reply.at(summed + 1) != sum[1])
        return StatusMixedReplyChecksum;

    // The groups' data must lie before the sum check; a shorter reply would
    // have the data read past its end.
    if (reply.size() < whole)
        return StatusMixedReplyTooShort;
    if (reply.size() != whole || reply.at(summed + 2) != frame_end)
        return StatusMixedReplyChecksum;

    // Every check is passed: the groups' bytes go straight into `data`.
    const char *text = reply.constData() + reply_data_offset;
    for (int i = 0; i < groups.size(); ++i) {
        const Element &e = elements[i];
        decode_group(groups[i], e, text, data);
        text += qMax<qint64>(0, e.word_count) * e.word_chars;
    }
    return StatusOk;
}

}  // namespace krelt
