// SPDX-License-Identifier: Apache-2.0
#include "tools/common/driver_frames_tap.h"

#include "tools/common/line_capture.h"

#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

namespace krelt::tools {

namespace {

// Catches the process's Qt messages, picks out the driver's wire lines and hands their bytes to
// the line capture. The constructor installs handle_message and enable_frames, plain functions
// that Qt calls without an object, so they find the tap through the variables here. A debug line
// of the category goes to take_line, which parses it with read_wire_line and looks up its driver.
// A line it does not record is printed only with tap_prints set, while other messages go to
// pass_on.
DriverFramesTap *the_tap = nullptr;
bool tap_prints = false;
QtMessageHandler previous_handler = nullptr;
QLoggingCategory::CategoryFilter previous_filter = nullptr;
// Per thread, so that a line logged on one thread is still recorded while another thread is
// recording.
thread_local bool in_handler = false;

void pass_on(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (previous_handler) {
        previous_handler(type, context, text);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

void handle_message(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Taken before the parsing and the mutex, so that a wait there does not shift the packet's
    // time.
    const qint64 now = capture_clock_us();
    const bool frames =
        type == QtDebugMsg && context.category && std::strcmp(context.category, driver_frames_category) == 0;
    // A message raised while recording (libpcap or Qt complaining) is only passed on.
    if (frames && the_tap && !in_handler) {
        in_handler = true;
        const bool wire = the_tap->take_line(text, now);
        in_handler = false;
        // A wire line is for the capture; what the driver made of the bytes is for the reader.
        if (!tap_prints || wire)
            return;
    }
    pass_on(type, context, text);
}

void enable_frames(QLoggingCategory *category)
{
    // The earlier filter goes first, as it may set this category's levels too; enabling debug
    // output after it has the last word.
    if (previous_filter)
        previous_filter(category);
    if (std::strcmp(category->categoryName(), driver_frames_category) == 0)
        category->setEnabled(QtDebugMsg, true);
}

// The bytes of a wire line's hex field; false when it is not even-length hexadecimal.
bool bytes_of_hex(QStringView hex, QByteArray *bytes)
{
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return false;
    // Upper-case digits only. fromHex() skips characters it does not know, so without this check a
    // stray one would go unnoticed.
    for (const QChar c : hex) {
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    }
    *bytes = QByteArray::fromHex(hex.toLatin1());
    return true;
}

}  // namespace

DriverFramesTap::DriverFramesTap(LineCapture &capture, bool print_frames)
    : line_capture(capture),
      print_frames(print_frames)
{
    the_tap = this;
    tap_prints = print_frames;
    previous_handler = qInstallMessageHandler(handle_message);
    previous_filter = QLoggingCategory::installFilter(enable_frames);
}

DriverFramesTap::~DriverFramesTap()
{
    QLoggingCategory::installFilter(previous_filter);
    qInstallMessageHandler(previous_handler);
    the_tap = nullptr;
}

void DriverFramesTap::add_driver(const QString &driver_name, LinkKind kind, const QString &link_name)
{
    QMutexLocker lock(&mutex);
    drivers.insert(driver_name, Driver{kind, link_name});
}

// In "10:14:14.103 my plc wire tx 02FF" the name starts at 13, the hex at 28 and "tx" at 25. The
// six characters before "tx", from 19, must be " wire ", which leaves 13 to 18, "my plc", as the
// name. With no blank at all name_at is 0 and the line is refused.
std::optional<WireLine> read_wire_line(const QString &text)
{
    // "TIME NAME wire WHAT HEX": read from both ends, as the name may hold blanks.
    const int name_at = text.indexOf(QLatin1Char(' ')) + 1;
    const int hex_at = text.lastIndexOf(QLatin1Char(' ')) + 1;
    if (name_at <= 0 || hex_at <= name_at)
        return std::nullopt;
    const int what_at = text.lastIndexOf(QLatin1Char(' '), hex_at - 2) + 1;
    const QLatin1String wire(" wire ");
    const int wire_at = what_at - wire.size();
    if (what_at <= 0 || wire_at < name_at || QStringView(text).mid(wire_at, wire.size()) != wire)
        return std::nullopt;
    const QStringView what = QStringView(text).mid(what_at, hex_at - 1 - what_at);
    WireLine line;
    if (what == QLatin1String("tx"))
        line.direction = Direction::ToPlc;
    else if (what == QLatin1String("rx-dropped"))
        line.dropped = true;
    else if (what != QLatin1String("rx"))
        return std::nullopt;
    if (!bytes_of_hex(QStringView(text).mid(hex_at), &line.bytes))
        return std::nullopt;
    line.driver = text.mid(name_at, wire_at - name_at);
    return line;
}

bool DriverFramesTap::take_line(const QString &text, qint64 time_us)
{
    const std::optional<WireLine> line = read_wire_line(text);
    if (!line)
        return false;
    // Copied out, so that the mutex is released before record() runs.
    Driver driver;
    {
        QMutexLocker lock(&mutex);
        const auto found = drivers.constFind(line->driver);
        if (found == drivers.cend())
            return false;
        driver = found.value();
    }
    line_capture.record(driver.link, driver.kind, line->direction, line->bytes, line->dropped, -1, time_us);
    return true;
}

}  // namespace krelt::tools
