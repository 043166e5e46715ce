// SPDX-License-Identifier: Apache-2.0
#include "tools/common/driver_frames_tap.h"

#include "protocol/frame_notation.h"
#include "tools/common/line_capture.h"

#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

namespace krelt::tools {

namespace {

DriverFramesTap *the_tap = nullptr;
bool tap_prints = false;
QtMessageHandler previous_handler = nullptr;
QLoggingCategory::CategoryFilter previous_filter = nullptr;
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
    const qint64 now = capture_clock_us();
    const bool frames =
        type == QtDebugMsg && context.category && std::strcmp(context.category, driver_frames_category) == 0;
    // A message raised while recording (libpcap or Qt complaining) is only passed on.
    if (frames && the_tap && !in_handler) {
        in_handler = true;
        the_tap->take_line(text, now);
        in_handler = false;
        if (!tap_prints)
            return;
    }
    pass_on(type, context, text);
}

void enable_frames(QLoggingCategory *category)
{
    if (previous_filter)
        previous_filter(category);
    if (std::strcmp(category->categoryName(), driver_frames_category) == 0)
        category->setEnabled(QtDebugMsg, true);
}

// Whether `text` holds `word` at `at`.
bool holds_at(const QString &text, int at, const QString &word)
{
    return at + word.size() <= text.size() && QStringView(text).mid(at, word.size()) == QStringView(word);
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

bool DriverFramesTap::take_line(const QString &text, qint64 time_us)
{
    // After the time stamp: the driver's name, what happened, the bytes.
    const int name_at = text.indexOf(QLatin1Char(' ')) + 1;
    if (name_at <= 0)
        return false;
    Driver driver;
    int verb_at = -1;
    {
        QMutexLocker lock(&mutex);
        for (auto it = drivers.cbegin(); it != drivers.cend(); ++it) {
            const int after = name_at + it.key().size();
            if (holds_at(text, name_at, it.key()) && holds_at(text, after, QStringLiteral(" "))) {
                driver = it.value();
                verb_at = after + 1;
                break;
            }
        }
    }
    if (verb_at < 0)
        return false;
    const auto verb = [&](const char *word) { return holds_at(text, verb_at, QLatin1String(word) + QLatin1Char(' ')); };
    Direction direction;
    bool dropped = false;
    QString notation;
    if (verb("tx")) {
        direction = Direction::ToPlc;
        notation = text.mid(verb_at + 3);
    } else if (verb("rx")) {
        direction = Direction::FromPlc;
        notation = text.mid(verb_at + 3);
    } else if (verb("drop")) {
        direction = Direction::FromPlc;
        dropped = true;
        // "drop BYTES (WHY)": the reason never holds " (", the bytes may.
        const int why = text.lastIndexOf(QLatin1String(" ("));
        if (why < verb_at + 5)
            return false;
        notation = text.mid(verb_at + 5, why - verb_at - 5);
    } else {
        return false;
    }
    const NotatedBytes bytes = bytes_of_notation(notation);
    line_capture.record(driver.link, driver.kind, direction, bytes.bytes, dropped, bytes.size, time_us);
    return true;
}

}  // namespace krelt::tools
