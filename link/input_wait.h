// A link's input and output without its event loop: on the device's own
// descriptor when it has one, so that a wait ends when bytes arrive and a
// frame leaves at once.
#pragma once

#include <QIODevice>

#include <functional>

namespace krelt {

// The descriptor a device reads from (a TCP socket, a serial port), or -1.
int input_descriptor(const QIODevice &device);

// Waits at most `microseconds` for the descriptor to become readable.
// Returns whether it did (or failed: the caller then reads and finds out).
bool wait_readable(int descriptor, qint64 microseconds);

// Writes `frame` straight to the device's descriptor when nothing of the
// device's own is waiting to go out, so that it leaves in one system call;
// whatever the descriptor does not take goes through the device. Returns
// whether every byte was taken.
bool write_through(QIODevice &device, const QByteArray &frame);

// A wait for input of at most `ms` milliseconds that returns true as soon as
// input may have arrived. Links without a descriptor (a test's scripted
// link) give their own; without one the wait lasts its whole time.
using InputWait = std::function<bool(int ms)>;

} // namespace krelt
