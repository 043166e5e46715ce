// krelt: a command-line host of the driver plug-in, for poking a PLC from the shell.
#include "tools/cli/command_line.h"
#include "tools/cli/host_session.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

using namespace krelt_cli;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The driver's own debug lines ("compose_any_reg 733") are for developers;
    // QT_LOGGING_RULES=default.debug=true brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString error;
    const std::optional<Options> options = parse_command_line(app.arguments().mid(1), &error);
    if (!options) {
        std::fprintf(stderr, "krelt: %s\n%s", qPrintable(error), qPrintable(usage_text()));
        return ExitUsage;
    }
    if (options->trace)  // the driver's categories, printed by Qt on standard error
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nkrelt.ascii*=true"));
    if (options->help) {
        std::fputs(qPrintable(usage_text()), stdout);
        return ExitOk;
    }
    HostSession session(*options);
    if (!session.open(&error)) {
        std::fprintf(stderr, "krelt: %s\n", qPrintable(error));
        return ExitNoLink;
    }
    QTimer::singleShot(0, &session, &HostSession::start);
    return app.exec();
}
