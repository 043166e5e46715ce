// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/metrics_settings.h"

#include "tools/common/tool_sections.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace krelt::gateway {

// Checks the metrics section of a tag map that has already been read. No section gives the
// defaults with enabled still false, a usable one gives enabled settings, and a bad one gives no
// value, with the reasons appended to errors. Checking goes on after a mistake, so an unknown key
// and a bad listen are told together.
std::optional<MetricsSettings> read_metrics_settings(const tags::TagMap &map, QStringList *errors)
{
    MetricsSettings out;
    const auto section = map.tool_sections.find(QLatin1String(tools::metrics_section));
    if (section == map.tool_sections.end())
        return out;
    const int line = section->second.line;
    const QVariantMap &metrics = section->second.value;
    // The caller's list may already hold mistakes from other checks, so this section is judged by
    // whether the list grows, not by whether it is empty.
    const int errors_before = int(errors->size());
    const auto error = [&](const QString &reason) {
        *errors << QStringLiteral("%1:%2: metrics: %3").arg(map.file).arg(line).arg(reason);
    };
    static const QStringList known = {QStringLiteral("listen")};
    for (auto it = metrics.cbegin(); it != metrics.cend(); ++it) {
        if (!known.contains(it.key()))
            error(QStringLiteral("unknown key \"%1\" (known: %2)").arg(it.key(), known.join(QStringLiteral(", "))));
    }
    const QVariant listen = metrics.value(QStringLiteral("listen"));
    if (!listen.isValid()) {
        error(QStringLiteral("listen is missing: the address and port of /metrics, 127.0.0.1:9108"));
    } else if (listen.userType() != QMetaType::QString) {
        error(QStringLiteral("listen takes a single value, ADDRESS:PORT"));
    } else {
        static const QRegularExpression form(QStringLiteral("^(\\[([0-9a-fA-F:.]+)\\]|([0-9.]+)):([0-9]{1,5})$"));
        const QString text = listen.toString();
        const QRegularExpressionMatch match = form.match(text);
        const QString address = match.hasMatch() ? match.captured(2) + match.captured(3) : QString();
        const int port = match.hasMatch() ? match.captured(4).toInt() : 0;
        if (!match.hasMatch() || QHostAddress(address).isNull() || port < 1 || port > 65535)
            error(QStringLiteral("listen is an IPv4 address or an IPv6 one in [], a ':' and a port from 1 to 65535 "
                                 "(127.0.0.1:9108), not \"%1\"")
                      .arg(text));
        else
            out.listen = text;
    }
    if (errors->size() > errors_before)
        return std::nullopt;
    out.enabled = true;
    return out;
}

}  // namespace krelt::gateway
