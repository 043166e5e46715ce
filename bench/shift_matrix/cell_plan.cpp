// SPDX-License-Identifier: Apache-2.0
#include "bench/shift_matrix/cell_plan.h"

#include <cmath>

namespace krelt::bench {

namespace {

struct Band
{
    double low, high;
};

// Below the timeout, straddling it, between once and twice it, beyond twice.
constexpr Band delay_bands[] = {{0.3, 0.7}, {0.8, 1.2}, {1.1, 1.9}, {2.2, 3.0}};
constexpr double delay_rates[] = {0.2, 1.0};
constexpr int delay_retries[] = {0, 1, 2};

// Noise: random bytes after a reply, which now and then hold a start character.
constexpr int noise_bytes = 40;
constexpr double noise_rate = 0.3;
constexpr int noise_retries[] = {0, 2};

QString multiple(double m)
{
    return QString::number(m, 'f', 1);
}

}  // namespace

QString Cell::link_name() const
{
    return link == LinkKind::Tcp ? QStringLiteral("tcp") : QStringLiteral("serial");
}

QString Cell::read_name() const
{
    return read == ReadKind::Single ? QStringLiteral("single") : QStringLiteral("mixed");
}

QString Cell::fault_name() const
{
    if (garbage_bytes > 0)
        return QStringLiteral("garbage:%1").arg(garbage_bytes);
    if (delay_high > 0)
        return multiple(delay_low) + QLatin1Char('-') + multiple(delay_high) + QLatin1Char('T');
    return QStringLiteral("none");
}

QString Cell::key() const
{
    return QStringList{link_name(), read_name(), fault_name(), rate > 0 ? multiple(rate) : QStringLiteral("-"),
                       QStringLiteral("r%1").arg(retries)}
        .join(QLatin1Char('/'));
}

QStringList Cell::sim_fault_arguments(int timeout_ms) const
{
    QStringList args;
    if (rate <= 0)
        return args;
    if (delay_high > 0) {
        const long low = std::lround(delay_low * timeout_ms);
        const long high = std::lround(delay_high * timeout_ms);
        args << QStringLiteral("--fault") << QStringLiteral("delay:%1-%2").arg(low).arg(high);
    }
    if (garbage_bytes > 0)
        args << QStringLiteral("--fault") << QStringLiteral("garbage:%1").arg(garbage_bytes);
    args << QStringLiteral("--fault-rate") << QString::number(rate);
    return args;
}

std::vector<Cell> shift_matrix()
{
    std::vector<Cell> cells;
    for (LinkKind link : {LinkKind::Tcp, LinkKind::Serial}) {
        for (ReadKind read : {ReadKind::Single, ReadKind::Mixed}) {
            Cell healthy;
            healthy.link = link;
            healthy.read = read;
            cells.push_back(healthy);
            for (const Band &band : delay_bands) {
                for (double rate : delay_rates) {
                    for (int retries : delay_retries) {
                        Cell c = healthy;
                        c.delay_low = band.low;
                        c.delay_high = band.high;
                        c.rate = rate;
                        c.retries = retries;
                        cells.push_back(c);
                    }
                }
            }
            for (int retries : noise_retries) {
                Cell c = healthy;
                c.garbage_bytes = noise_bytes;
                c.rate = noise_rate;
                c.retries = retries;
                cells.push_back(c);
            }
        }
    }
    return cells;
}

}  // namespace krelt::bench
