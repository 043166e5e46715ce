// SPDX-License-Identifier: Apache-2.0
// Reading the fields of a fuzz input; an exhausted input reads as zeros.
#pragma once

#include "protocol/hex_digits.h"
#include "protocol/register_model.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz {

class Input
{
public:
    Input(const uint8_t *data, size_t size) : data(data), size(size) {}

    uint8_t byte() { return at < size ? data[at++] : 0; }
    int16_t int16() { return int16_t(uint16_t(byte() | byte() << 8)); }
    int32_t int32()
    {
        return int32_t(uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24);
    }
    // Everything not read yet.
    QByteArray rest() const
    {
        return at < size ? QByteArray(reinterpret_cast<const char *>(data + at), int(size - at)) : QByteArray();
    }

private:
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

// Every prefix of the register table, then a few the table does not hold.
inline QString register_prefix(uint8_t index)
{
    static const char *const outside[] = {"r", "", "x", "DRCX"};
    constexpr int count = krelt::register_type_count + int(sizeof outside / sizeof outside[0]);
    const int i = index % count;
    return QString::fromLatin1(i < krelt::register_type_count ? krelt::register_types[i].prefix
                                                              : outside[i - krelt::register_type_count]);
}

// The hexadecimal digits of a sum check, upper case.
inline QByteArray hex2(unsigned value)
{
    QByteArray text;
    krelt::append_hex(text, value, 2);
    return text;
}

[[noreturn]] inline void fail()
{
    __builtin_trap();
}

// A property that does not hold: where, on standard error, then the fuzzer's crash.
inline void expect(bool condition, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "property does not hold: %s:%d\n", file, line);
        fail();
    }
}

}  // namespace fuzz

// Refused replies write a debug line each; keep the fuzzer's output quiet.
#define FUZZ_QUIET_MESSAGES                                                                                            \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});                         \
        return 0;                                                                                                      \
    }
