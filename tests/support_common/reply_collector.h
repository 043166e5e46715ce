// SPDX-License-Identifier: Apache-2.0
// Collects what a device receives: a reply of known length, or all that comes within a time.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace krelt::test {

// Reads from `device` until `count` bytes are there or `timeout_ms` passed; returns all it read.
// With `count` 0 it collects whatever arrives within the whole time.
QByteArray read_bytes(QIODevice &device, int count, int timeout_ms);

}  // namespace krelt::test
