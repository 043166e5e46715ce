// SPDX-License-Identifier: Apache-2.0
// A terminal for tests of what krelt draws in one: a tmux session on a tmux server of its own,
// its screen read back as text.
#pragma once

#include "tests/support_common/program_run.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

namespace krelt::test {

class TmuxTerminal
{
public:
    explicit TmuxTerminal(const QString &name)
        : socket(QStringLiteral("%1-%2").arg(name).arg(QCoreApplication::applicationPid()))
    {}
    ~TmuxTerminal() { tmux({"kill-server"}); }

    bool start(const QString &shell_command)
    {
        return tmux({"new-session", "-d", "-s", "view", "-x", "110", "-y", "40", shell_command}).exit_code == 0;
    }
    QString screen() { return tmux({"capture-pane", "-p", "-t", "view"}).out; }
    // With the attributes of the text as escape sequences (reverse video is ESC [7m).
    QString screen_with_attributes() { return tmux({"capture-pane", "-p", "-e", "-t", "view"}).out; }
    void keys(const QString &keys) { tmux({"send-keys", "-t", "view", keys}); }
    // Waits until the screen matches `pattern` (multi-line); the last screen is kept in `last`.
    bool wait_for(const QString &pattern, int timeout_ms = 30000, bool attributes = false)
    {
        const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(timeout_ms);
        while (!expression.match(last = attributes ? screen_with_attributes() : screen()).hasMatch()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }
    QString last;

private:
    ProgramRun tmux(const QStringList &args)
    {
        return run_program(QStringLiteral("tmux"), QStringList{"-L", socket, "-f", "/dev/null"} + args,
                           QProcessEnvironment::systemEnvironment(), 30000);
    }
    QString socket;
};

inline QString shell_quoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

}  // namespace krelt::test
