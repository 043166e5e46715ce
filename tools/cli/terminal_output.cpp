// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/terminal_output.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krelt::cli {

namespace {

// Writes text to the standard streams and answers questions about the terminal behind them.
// `stdout_error` is the state that print_out() and check_stdout_pipe() share: both hand a failure
// to take_stdout_failure(), and both do nothing once it is set, which is why the handler runs a
// single time. A handler has to be registered before the failure to be called; the error itself
// stays readable either way.
int stdout_error = 0;
std::function<void()> stdout_failed;

// Whole, a NUL byte included: fputs would stop there.
bool write_all(const QString &text, std::FILE *stream)
{
    const QByteArray bytes = text.toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    return std::fflush(stream) == 0 && written;
}

void take_stdout_failure(int error)
{
    stdout_error = error;
    std::clearerr(stdout);
    if (stdout_error != EPIPE)
        print_error(QStringLiteral("krelt: cannot write to standard output: %1\n")
                        .arg(QString::fromLocal8Bit(std::strerror(stdout_error))));
    if (stdout_failed)
        stdout_failed();
}

}  // namespace

void print_out(const QString &text)
{
    if (stdout_error != 0)
        return;
    // A successful call does not reset errno, so an old value could pass for the reason. EIO
    // stands in when the failure left none.
    errno = 0;
    if (!write_all(text, stdout))
        take_stdout_failure(errno != 0 ? errno : EIO);
}

bool stdout_is_pipe()
{
    struct stat status
    {
    };
    return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

void check_stdout_pipe()
{
    // The writing end of a pipe whose reader has gone polls as an error.
    pollfd out{STDOUT_FILENO, 0, 0};
    // No events are asked for because poll() reports POLLERR regardless; the timeout of 0 keeps it
    // from waiting.
    if (stdout_error == 0 && ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR))
        take_stdout_failure(EPIPE);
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
    // A size of zero counts as unknown, and both numbers are then replaced together.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        size.ws_col = 80;
        size.ws_row = 24;
    }
    return size;
}

}  // namespace

int terminal_columns()
{
    return terminal_size().ws_col;
}

int terminal_rows()
{
    return terminal_size().ws_row;
}

}  // namespace krelt::cli
