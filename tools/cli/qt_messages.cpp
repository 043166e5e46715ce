// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/qt_messages.h"

#include "tools/cli/terminal_output.h"
#include "tools/common/driver_frames_tap.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace krelt::cli {

namespace {

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool qt_own = (type == QtWarningMsg || type == QtCriticalMsg)
                        && (!context.category || std::strcmp(context.category, "default") == 0);
    // --trace shows what the driver made of the bytes; the bytes themselves are for --capture.
    const bool wire = type == QtDebugMsg && context.category
                      && std::strcmp(context.category, tools::driver_frames_category) == 0
                      && tools::read_wire_line(message);
    if (wire)
        return;
    if (qt_own) {
        const QString line = qt_warning_line(message);
        if (!line.isEmpty())
            print_error(line);
    } else {
        print_error(qFormatLogMessage(type, context, message) + QLatin1Char('\n'));
    }
    if (type == QtFatalMsg)
        std::abort();
}

}  // namespace

QString qt_warning_line(const QString &message)
{
    // "QAbstractSocket::waitForBytesWritten() is not allowed in UnconnectedState",
    // "QIODevice::write (QTcpSocket): device not open"
    if (message.contains(QLatin1String("in UnconnectedState")) || message.contains(QLatin1String("device not open")))
        return QString();
    return QStringLiteral("krelt: Qt: %1\n").arg(message);
}

void route_qt_messages()
{
    qInstallMessageHandler(handle);
}

}  // namespace krelt::cli
