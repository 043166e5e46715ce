// SPDX-License-Identifier: Apache-2.0
// Whether the driver ever answers with another request's data. The protocol
// carries no transaction number, so a reply that comes after its request gave
// up, or noise that looks like the start of a reply, can be taken for the next
// request's answer: status 0 and the wrong registers. This program measures
// how often that happens over a matrix of slow and noisy PLCs.
//
// Each cell starts krelt-sim with R100..R103 and R200..R203 loaded with
// different values and one fault setting, makes one driver through the
// plug-in's factory on a TCP link or a pty line at 115200 baud, and sends N
// alternating reads of the two areas (single-area reads, or mixed reads of
// one group). Every answer is sorted: ok (status 0, this area's values), wrong
// (status 0, other values), time-out, other failure; and the longest run of
// wrong answers in a row is kept.
//
//   krelt-bench-shift-matrix [--requests N] [--cells REGEX] [--jobs J] [--timeout MS] [--seed S] [--list]
//
// Cells run J at a time, each in a thread of its own with its own simulator.
// The goal: no wrong answer in any cell, whatever the lateness (healthy,
// delayed below or beyond twice the timeout, noisy, lost or foreign replies),
// and with duplicated replies never two in a row; after a lost or foreign
// reply the third request is back within twice the cell's median time. The last line is the share of status-0 answers
// below twice the timeout that carried the right values, against its goal of 1.
#include "bench/shift_matrix/cell_plan.h"
#include "bench/shift_matrix/cell_run.h"
#include "bench/shift_matrix/two_areas.h"
#include "tests/support_common/plugin_library.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

using namespace krelt::bench;

namespace {

struct Options
{
    int requests = 300;
    int jobs = 16;  // a cell mostly waits: 16 at once take some 0.1 of a core
    int timeout_ms = 100;
    quint64 seed = 1;
    QRegularExpression filter;
    bool list = false;
};

// Reads the command line; exits with 2 and a reason when it is not valid.
Options parse(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Alternating reads of two register areas against a slow or noisy krelt-sim: how many answers carry "
        "the other area's values with status 0."));
    parser.addHelpOption();
    const QCommandLineOption requests({QStringLiteral("n"), QStringLiteral("requests")},
                                      QStringLiteral("Requests per cell (default 300)."), QStringLiteral("N"));
    const QCommandLineOption cells(QStringLiteral("cells"),
                                   QStringLiteral("Run only the cells whose key (see --list) matches REGEX."),
                                   QStringLiteral("REGEX"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")},
                                  QStringLiteral("Cells run at once (default 16)."), QStringLiteral("J"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("reply_timeout_ms T; delay bands scale with it (default 100)."),
                                     QStringLiteral("MS"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Base of the simulators' seeds (default 1)."),
                                  QStringLiteral("S"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the cell keys and exit."));
    parser.addOptions({requests, cells, jobs, timeout, seed, list});
    parser.process(app);

    Options o;
    auto number = [&](const QCommandLineOption &option, int low, int high, int fallback) {
        if (!parser.isSet(option))
            return fallback;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < low || value > high) {
            std::fprintf(stderr, "krelt-bench-shift-matrix: --%s wants a number from %d to %d\n",
                         qPrintable(option.names().last()), low, high);
            std::exit(2);
        }
        return value;
    };
    o.requests = number(requests, 1, 1000000, o.requests);
    o.jobs = number(jobs, 1, 256, o.jobs);
    o.timeout_ms = number(timeout, 10, 60000, o.timeout_ms);
    o.seed = quint64(number(seed, 0, 1 << 30, int(o.seed)));
    o.filter = QRegularExpression(parser.value(cells));
    if (!o.filter.isValid()) {
        std::fprintf(stderr, "krelt-bench-shift-matrix: --cells: %s\n", qPrintable(o.filter.errorString()));
        std::exit(2);
    }
    o.list = parser.isSet(list);
    return o;
}

struct Job
{
    Cell cell;
    quint64 seed = 0;  // from the cell's place in the whole matrix: a filtered run repeats the same cells
    CellCounts counts;
};

// How a cell's requests fare after a failure: the mean time of the first,
// second and third request after it (those with no failure of their own
// among them), the median of all its requests, and how many failures had
// their third request back within twice that median (and a millisecond).
struct AfterFailure
{
    double mean_ms[3] = {0, 0, 0};
    double median_ms = 0;
    int failures = 0;  // failures followed by three requests that did not fail
    int healed = 0;    // ... whose third request took at most twice the median
};

AfterFailure after_failure(const CellCounts &n)
{
    AfterFailure a;
    std::vector<double> sorted = n.request_ms;
    if (sorted.empty())
        return a;
    std::sort(sorted.begin(), sorted.end());
    a.median_ms = sorted[sorted.size() / 2];
    const size_t size = n.request_ms.size();
    for (size_t i = 0; i + 3 < size; ++i) {
        if (!n.failed[i] || n.failed[i + 1] || n.failed[i + 2] || n.failed[i + 3])
            continue;
        ++a.failures;
        for (int k = 0; k < 3; ++k)
            a.mean_ms[k] += n.request_ms[i + 1 + size_t(k)];
        a.healed += n.request_ms[i + 3] <= 2 * a.median_ms + 1.0;  // a millisecond for the scheduler
    }
    for (double &mean : a.mean_ms)
        mean = a.failures ? mean / a.failures : 0;
    return a;
}

void print_header()
{
    std::printf("%-6s %-6s %-10s %4s %7s %5s %5s %9s %5s %9s %6s\n", "link", "read", "delay", "rate", "retries", "ok",
                "wrong", "time-outs", "other", "wrong run", "s");
}

void print_cell(const Job &j)
{
    const Cell &c = j.cell;
    const CellCounts &n = j.counts;
    std::printf("%-6s %-6s %-10s %4s %7d %5d %5d %9d %5d %9d %6.1f", qPrintable(c.link_name()),
                qPrintable(c.read_name()), qPrintable(c.fault_name()),
                c.rate > 0 ? qPrintable(c.rate_name()) : "-", c.retries, n.ok, n.wrong, n.timeouts,
                n.other, n.longest_wrong_run, n.seconds);
    if (n.wrong_neither)
        std::printf("  (%d wrong: values of neither area)", n.wrong_neither);
    QStringList others;
    for (const auto &[status, count] : n.other_statuses)
        others << QStringLiteral("0x%1 x%2").arg(unsigned(status), 0, 16).arg(count);
    if (!others.isEmpty())
        std::printf("  (other: %s)", qPrintable(others.join(QStringLiteral(", "))));
    if (n.unanswered)
        std::printf("  (%d requests not answered exactly once)", n.unanswered);
    const AfterFailure a = after_failure(n);
    if (a.failures)
        std::printf("  (after a failure: %.1f, %.1f, %.1f ms; median %.1f ms; third back %d of %d)", a.mean_ms[0],
                    a.mean_ms[1], a.mean_ms[2], a.median_ms, a.healed, a.failures);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The driver's debug line for a refused reply would fill the output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const Options options = parse(app);

    const std::vector<Cell> matrix = shift_matrix();
    std::vector<Job> jobs;
    for (size_t i = 0; i < matrix.size(); ++i) {
        if (options.filter.match(matrix[i].key()).hasMatch())
            jobs.push_back(Job{matrix[i], options.seed + i, {}});
    }
    if (options.list) {
        for (const Job &j : jobs)
            std::printf("%s\n", qPrintable(j.cell.key()));
        return 0;
    }
    if (jobs.empty()) {
        std::fprintf(stderr, "krelt-bench-shift-matrix: no cell matches --cells\n");
        return 2;
    }

    QString why;
    CellSettings settings;
    settings.create = krelt::test::plugin_factory(&why);
    if (!settings.create) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(krelt::test::plugin_path()), qPrintable(why));
        return 1;
    }
    QTemporaryFile load_file;
    if (!load_file.open() || load_file.write(two_areas_load_file()) < 0 || !load_file.flush()) {
        std::fprintf(stderr, "cannot write the simulator's load file\n");
        return 1;
    }
    settings.load_file = load_file.fileName();
    settings.requests = options.requests;
    settings.timeout_ms = options.timeout_ms;

    std::printf("shift matrix: %d alternating reads of R%d..R%d and R%d..R%d per cell, reply timeout T = %d ms, "
                "%zu cells, %d at once; serial at 115200 baud on a pty pair\n",
                options.requests, area_first[0], area_first[0] + area_points - 1, area_first[1],
                area_first[1] + area_points - 1, options.timeout_ms, jobs.size(), options.jobs);
    std::fflush(stdout);

    // The slowest cells go to the workers first, so that none starts last and
    // holds up the end; each worker owns its cell's link and driver.
    std::vector<size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return jobs[a].cell.expected_wait() > jobs[b].cell.expected_wait(); });
    QElapsedTimer clock;
    clock.start();
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    QMutex progress;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int w = 0; w < qMin(options.jobs, int(jobs.size())); ++w) {
        workers.emplace_back(QThread::create([&] {
            for (size_t n; (n = next++) < jobs.size();) {
                const size_t i = order[n];
                CellSettings mine = settings;
                mine.seed = jobs[i].seed;
                jobs[i].counts = run_cell(jobs[i].cell, mine);
                QMutexLocker lock(&progress);
                std::fprintf(stderr, "[%d/%zu] %s: %s\n", ++done, jobs.size(), qPrintable(jobs[i].cell.key()),
                             jobs[i].counts.error.isEmpty() ? "done" : qPrintable(jobs[i].counts.error));
            }
        }));
        workers.back()->start();
    }
    for (auto &w : workers)
        w->wait();

    print_header();
    int failed_cells = 0;
    long wrong_below = 0, status_ok_below = 0;
    int cells_below = 0, cells_beyond = 0, cells_loss = 0, cells_duplicates = 0;
    long wrong_beyond = 0, wrong_loss = 0, wrong_duplicates = 0;
    int run_beyond = 0, run_duplicates = 0, failures_loss = 0, healed_loss = 0;
    double after_loss_ms[3] = {0, 0, 0};
    for (const Job &j : jobs) {
        if (!j.counts.error.isEmpty()) {
            ++failed_cells;
            std::printf("%s: not run: %s\n", qPrintable(j.cell.key()), qPrintable(j.counts.error));
            continue;
        }
        print_cell(j);
        if (j.cell.duplicates()) {
            ++cells_duplicates;
            wrong_duplicates += j.counts.wrong;
            run_duplicates = qMax(run_duplicates, j.counts.longest_wrong_run);
        } else if (j.cell.silence || j.cell.foreign) {
            ++cells_loss;
            wrong_loss += j.counts.wrong;
            const AfterFailure a = after_failure(j.counts);
            failures_loss += a.failures;
            healed_loss += a.healed;
            for (int k = 0; k < 3; ++k)
                after_loss_ms[k] += a.mean_ms[k] * a.failures;
        } else if (j.cell.beyond_twice()) {
            ++cells_beyond;
            wrong_beyond += j.counts.wrong;
            run_beyond = qMax(run_beyond, j.counts.longest_wrong_run);
        } else {
            ++cells_below;
            wrong_below += j.counts.wrong;
            status_ok_below += j.counts.ok + j.counts.wrong;
        }
    }
    std::printf("matrix run in %.1f s%s\n", double(clock.nsecsElapsed()) / 1e9,
                failed_cells ? qPrintable(QStringLiteral(", %1 cells not run").arg(failed_cells)) : "");
    if (cells_beyond)
        std::printf("cells beyond 2x the timeout (%d): wrong answers %ld (limit 0), longest wrong run %d\n",
                    cells_beyond, wrong_beyond, run_beyond);
    if (cells_duplicates)
        std::printf("cells with duplicated replies (%d): wrong answers %ld, longest wrong run %d (limit 1)\n",
                    cells_duplicates, wrong_duplicates, run_duplicates);
    if (cells_loss) {
        for (double &ms : after_loss_ms)
            ms = failures_loss ? ms / failures_loss : 0;
        std::printf("cells with a lost or foreign reply (%d): wrong answers %ld (limit 0); after a failure the "
                    "next requests took %.1f, %.1f, %.1f ms; the third back within twice the cell's median after "
                    "%d of %d failures\n",
                    cells_loss, wrong_loss, after_loss_ms[0], after_loss_ms[1], after_loss_ms[2], healed_loss,
                    failures_loss);
    }
    std::printf("wrong answers in cells below 2x the timeout (%d cells): %ld (limit 0)\n", cells_below, wrong_below);
    const double truthful = status_ok_below ? double(status_ok_below - wrong_below) / double(status_ok_below) : 1.0;
    std::printf("ratio right/status-0 answers below 2x the timeout: %.4f (goal >= 1)\n", truthful);
    const bool goal_met = failed_cells == 0 && wrong_below == 0 && wrong_beyond == 0 && wrong_loss == 0
                          && run_duplicates <= 1 && healed_loss == failures_loss;
    return goal_met ? 0 : 1;
}
