// SPDX-License-Identifier: Apache-2.0
#include "bench/shift_matrix/cell_plan.h"

#include <cmath>

namespace krelt::bench {

namespace {

// A range of delays as multiples of the reply timeout; shift_matrix() copies it into a cell's
// delay_low and delay_high.
struct Band
{
    double low, high;
};

// Below the timeout, straddling it, between once and twice it, beyond twice.
constexpr Band delay_bands[] = {{0.3, 0.7}, {0.8, 1.2}, {1.1, 1.9}, {2.2, 3.0}};
// One request in five struck, or every one.
constexpr double delay_rates[] = {0.2, 1.0};
constexpr int delay_retries[] = {0, 1, 2};

// Noise: random bytes after a reply, which now and then hold a start character.
constexpr int noise_bytes = 40;
constexpr double noise_rate = 0.3;
constexpr int noise_retries[] = {0, 2};

// Past twice the timeout: one late reply now and then, at these multiples,
// before reads of another length, of the same command and of another.
constexpr double late_multiples[] = {2.1, 2.5, 3.5};
constexpr double late_rate = 0.1;
constexpr int late_retries[] = {0, 1};
// A lost or foreign reply now and then, with every retry count.
constexpr double loss_rate = 0.05;
constexpr int loss_retries[] = {0, 1, 2, 3};
// A reply sent twice, 3 ms apart.
constexpr int duplicate_gap_ms = 3;
constexpr double duplicate_rate = 0.05;

// One decimal, so 2.5 gives "2.5". Multiples that differ only in the second decimal would get the
// same name, and so the same key.
QString multiple(double m)
{
    return QString::number(m, 'f', 1);
}

}  // namespace

QString Cell::link_name() const
{
    return link == LinkKind::Tcp ? QStringLiteral("tcp") : QStringLiteral("serial");
}

// The suffix keeps the key of a cell with unequal read lengths apart from that of the same read
// with equal ones: "mixed<2" against "mixed".
QString Cell::read_name() const
{
    const QString name = read == ReadKind::Single  ? QStringLiteral("single")
                         : read == ReadKind::Mixed ? QStringLiteral("mixed")
                                                   : QStringLiteral("both");
    return other_lengths ? name + QStringLiteral("<2") : name;
}

// Parts are joined in the fixed order of the tests below, so a combination of faults has one
// spelling only. The rate plays no part here: it has its own place in the key.
QString Cell::fault_name() const
{
    QStringList parts;
    if (delay_high > 0)
        parts << (delay_low == delay_high
                      ? multiple(delay_low) + QLatin1Char('T')
                      : multiple(delay_low) + QLatin1Char('-') + multiple(delay_high) + QLatin1Char('T'));
    if (garbage_bytes > 0)
        parts << QStringLiteral("garbage:%1").arg(garbage_bytes);
    if (silence)
        parts << QStringLiteral("silence");
    if (foreign)
        parts << QStringLiteral("foreign");
    if (duplicates())
        parts << QStringLiteral("dup:%1").arg(duplicate_ms);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char('+'));
}

// Up to three significant digits without trailing zeros: a rate of 1.0 is written "1" in the table
// and in the key.
QString Cell::rate_name() const
{
    return QString::number(rate, 'g', 3);
}

// A healthy TCP cell of single reads is "tcp/single/none/-/r0"; the late reply with junk on the
// serial link is "serial/both<2/2.5T+garbage:40/0.1/r0".
QString Cell::key() const
{
    return QStringList{link_name(), read_name(), fault_name(), rate > 0 ? rate_name() : QStringLiteral("-"),
                       QStringLiteral("r%1").arg(retries)}
        .join(QLatin1Char('/'));
}

QStringList Cell::sim_fault_arguments(int timeout_ms) const
{
    QStringList args;
    // A rate of 0 switches off whatever faults the cell has set, and the simulator gets no fault
    // option at all.
    if (rate <= 0)
        return args;
    if (delay_high > 0) {
        // Multiples become whole milliseconds here: the band 0.8 to 1.2 at a timeout of 100 ms
        // gives "delay:80-120", and a single multiple of 2.1 gives "delay:210-210".
        const long low = std::lround(delay_low * timeout_ms);
        const long high = std::lround(delay_high * timeout_ms);
        args << QStringLiteral("--fault") << QStringLiteral("delay:%1-%2").arg(low).arg(high);
    }
    if (garbage_bytes > 0)
        args << QStringLiteral("--fault") << QStringLiteral("garbage:%1").arg(garbage_bytes);
    if (silence)
        args << QStringLiteral("--fault") << QStringLiteral("silence");
    if (foreign)
        args << QStringLiteral("--fault") << QStringLiteral("bad-station");
    if (duplicates())
        args << QStringLiteral("--fault") << QStringLiteral("duplicate:%1").arg(duplicate_ms);
    // One rate is given for all the faults of the cell, after them.
    args << QStringLiteral("--fault-rate") << QString::number(rate);
    return args;
}

namespace {

// The cells past twice the timeout, and those of lost, foreign and
// duplicated replies, on one link.
void add_cells_past_twice(LinkKind link, std::vector<Cell> &cells)
{
    Cell base;
    base.link = link;
    base.other_lengths = true;
    // Three kinds of read, each with three multiples at two retry counts and one junk cell: 21
    // cells per link.
    for (ReadKind read : {ReadKind::Single, ReadKind::Mixed, ReadKind::Both}) {
        base.read = read;
        for (double late : late_multiples) {
            for (int retries : late_retries) {
                Cell c = base;
                // Equal ends make the delay a fixed one, and fault_name() then prints a single
                // multiple.
                c.delay_low = c.delay_high = late;
                c.rate = late_rate;
                c.retries = retries;
                cells.push_back(c);
            }
        }
        // Junk after a late reply: the next request meets both.
        Cell junk = base;
        // Retries stay at the default of 0, so the next thing sent after the late reply is a new
        // request and not a repeat.
        junk.delay_low = junk.delay_high = 2.5;
        junk.garbage_bytes = noise_bytes;
        junk.rate = late_rate;
        cells.push_back(junk);
    }
    // Two kinds of read, each with eight loss cells and two duplicate cells: 20 per link. `base`
    // is used again, so other_lengths has to be cleared, or these cells would read unequal lengths
    // and carry "<2" in their keys.
    for (ReadKind read : {ReadKind::Single, ReadKind::Mixed}) {
        base.read = read;
        base.other_lengths = false;
        for (int retries : loss_retries) {
            // Exactly one of silence and foreign is set in each cell, so their effects are counted
            // apart.
            for (bool foreign : {false, true}) {
                Cell c = base;
                c.silence = !foreign;
                c.foreign = foreign;
                c.rate = loss_rate;
                c.retries = retries;
                cells.push_back(c);
            }
        }
        for (int retries : {0, 2}) {
            Cell c = base;
            c.duplicate_ms = duplicate_gap_ms;
            c.rate = duplicate_rate;
            c.retries = retries;
            cells.push_back(c);
        }
    }
}

}  // namespace

// Each link gives 54 cells from the inner loops and 41 from add_cells_past_twice(), 190 in all.
// The benchmark adds a cell's place in this list to its base seed, so a cell inserted or moved
// here changes the seeds, and with them the faults, of the cells behind it.
std::vector<Cell> shift_matrix()
{
    std::vector<Cell> cells;
    for (LinkKind link : {LinkKind::Tcp, LinkKind::Serial}) {
        for (ReadKind read : {ReadKind::Single, ReadKind::Mixed}) {
            // The pattern for the cells below: they copy its link and read, and the defaults for
            // every fault they do not set.
            Cell healthy;
            healthy.link = link;
            healthy.read = read;
            cells.push_back(healthy);
            // Four bands at two rates and three retry counts: 24 cells for each link and read.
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
        add_cells_past_twice(link, cells);
    }
    return cells;
}

}  // namespace krelt::bench
