// SPDX-License-Identifier: Apache-2.0
// Frames of the PLC's ASCII protocol as tests and benchmarks write them: the start character 0x02,
// the text, the two-digit sum check of everything before it, the end character 0x03. The sum is
// worked out here, apart from the codec, so that a frame built with it checks the codec.
#pragma once

#include <QByteArray>

namespace krelt::test {

// A sum as a frame carries it: its low byte in two upper-case hex digits.
QByteArray sum_digits(unsigned sum);

// The sum check of `bytes`: the sum of their unsigned values, as sum_digits writes it.
QByteArray sum_text(const QByteArray &bytes);

// `head` (from the start character 0x02 on) followed by its sum check and the end character.
QByteArray with_sum(const QByteArray &head);

// The start character, `text`, the sum check of both, the end character.
QByteArray plc_frame(const QByteArray &text);

// A frame written out in full: the start character, `text_with_sum`, the end character.
QByteArray framed(const QByteArray &text_with_sum);

}  // namespace krelt::test
