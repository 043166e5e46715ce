// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/terminal_output.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace krelt::cli {

namespace {

int stdout_error = 0;
std::function<void()> stdout_failed;

// Whole, a NUL byte included: fputs would stop there.
bool write_all(const QString &text, std::FILE *stream)
{
    const QByteArray bytes = text.toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    return std::fflush(stream) == 0 && written;
}

} // namespace

void print_out(const QString &text)
{
    if (stdout_error != 0)
        return;
    errno = 0;
    if (write_all(text, stdout))
        return;
    stdout_error = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    if (stdout_error != EPIPE)
        print_error(QStringLiteral("krelt: cannot write to standard output: %1\n").arg(QString::fromLocal8Bit(std::strerror(stdout_error))));
    if (stdout_failed)
        stdout_failed();
}

void print_error(const QString &text)
{
    write_all(text, stderr);
}

int stdout_write_error()
{
    return stdout_error;
}

void when_stdout_fails(std::function<void()> handler)
{
    stdout_failed = std::move(handler);
}

QString json_line(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

bool stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool colour_wanted()
{
    return qEnvironmentVariableIsEmpty("NO_COLOR");
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

namespace {

winsize terminal_size()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        size.ws_col = 80;
        size.ws_row = 24;
    }
    return size;
}

} // namespace

int terminal_columns()
{
    return terminal_size().ws_col;
}

int terminal_rows()
{
    return terminal_size().ws_row;
}

} // namespace krelt::cli
