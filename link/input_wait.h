// SPDX-License-Identifier: Apache-2.0
// Waiting for a link's input without its event loop: on the device's own
// descriptor when it has one, so that a wait ends when bytes arrive.
#pragma once

#include <QIODevice>

#include <functional>

namespace krelt {

// The descriptor a device reads from (a TCP socket, a serial port), or -1.
int input_descriptor(const QIODevice &device);

// Whether the device takes in what has arrived before it sends what write()
// buffered, inside waitForBytesWritten(): a connected, buffered TCP socket
// does (it polls for reading and writing at once and reads first). What it
// holds once the frame is out then came before the frame, at no poll of its own.
// Behind a proxy it writes without reading first: `direct` says whether
// it reaches its peer straight (connects_directly).
bool reads_before_sending(const QIODevice &device, bool direct);
// Whether a socket reaches its peer with no proxy between. It looks up the
// application's proxy, so it is asked once a connection, not once a frame.
bool connects_directly(const QIODevice &device);

// Waits at most `microseconds` for the descriptor to become readable.
// Returns whether it did (or failed: the caller then reads and finds out).
bool wait_readable(int descriptor, qint64 microseconds);

// A wait for input of at most `ms` milliseconds that returns true as soon as
// input may have arrived. Links without a descriptor (a test's scripted
// link) give their own; without one the wait lasts its whole time.
using InputWait = std::function<bool(int ms)>;

}  // namespace krelt
