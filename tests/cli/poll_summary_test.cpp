// SPDX-License-Identifier: Apache-2.0
// The poll summary over a long run: its memory stays flat over a million polls, and the figures
// it gives agree with those worked out here from the same latencies, sorted.
#include "tools/cli/poll_summary.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's, and keeps its own count (its runtime exports it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using krelt::cli::PollSummary;

namespace {

// Bytes the process holds on its heap now.
qint64 heap_bytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// Latencies as a poll sees them: mostly near 1 ms, a tail to a few seconds, and some repeats.
std::vector<double> latencies(int count, quint32 seed)
{
    std::vector<double> values;
    values.reserve(size_t(count));
    quint32 state = seed;
    for (int k = 0; k < count; ++k) {
        state = state * 1664525u + 1013904223u;  // a plain LCG: the same values on every run
        const double unit = (state >> 8) / double(1 << 24);
        values.push_back(k % 10 == 0 ? 0.25 : 0.05 + std::pow(unit, 8) * 3000.0);
    }
    return values;
}

double nearest_rank(std::vector<double> sorted, qint64 rank)
{
    return sorted.at(size_t(rank - 1));
}

}  // namespace

class PollSummaryTest : public QObject
{
    Q_OBJECT

private slots:
    void memory_flat_over_a_million_polls();
    void figures_against_sorted_latencies_data();
    void figures_against_sorted_latencies();
};

void PollSummaryTest::memory_flat_over_a_million_polls()
{
    const std::vector<double> values = latencies(1000000, 7);
    auto summary = std::make_unique<PollSummary>();
    // The first polls, a failure among them: what a summary holds once it has begun.
    for (int k = 0; k < 1000; ++k)
        summary->add(0, QString(), values[size_t(k)]);
    summary->add(0x400A0002, QStringLiteral("no complete reply within 200 ms"), 200.5);
    const qint64 before = heap_bytes();
    for (size_t k = 1000; k < values.size(); ++k)
        summary->add(0, QString(), values[k]);
    summary->add(0x400A0002, QStringLiteral("no complete reply within 200 ms"), 200.5);
    const qint64 after = heap_bytes();
    qInfo("heap held by the summary over 10^6 more polls: %lld bytes (the summary itself: %zu bytes)", after - before,
          sizeof(PollSummary));
    // A kept latency would be 8 bytes a poll, 8 MB here; a few bytes of noise are allowed.
    QVERIFY2(after - before < 4096, qPrintable(QString::number(after - before)));
    QCOMPARE(summary->answers(), qint64(1000002));
}

void PollSummaryTest::figures_against_sorted_latencies_data()
{
    // clang-format off
    QTest::addColumn<int>("count");
    QTest::newRow("one poll") << 1;
    QTest::newRow("two polls") << 2;
    QTest::newRow("an odd count") << 999;
    QTest::newRow("an even count") << 10000;
    QTest::newRow("a long run") << 300001;
    // clang-format on
}

void PollSummaryTest::figures_against_sorted_latencies()
{
    QFETCH(int, count);
    std::vector<double> values = latencies(count, quint32(count));
    PollSummary summary;
    for (const double ms : values)
        summary.add(0, QString(), ms);
    std::sort(values.begin(), values.end());
    const qint64 n = qint64(values.size());
    const double median =
        n % 2 ? nearest_rank(values, n / 2 + 1) : (nearest_rank(values, n / 2) + nearest_rank(values, n / 2 + 1)) / 2;
    const double p99 = nearest_rank(values, qint64(std::ceil(0.99 * double(n))));

    QCOMPARE(summary.answers(), n);
    QCOMPARE(summary.minimum_ms(), values.front());
    QCOMPARE(summary.maximum_ms(), values.back());
    // Within 1 %, as docs/commissioning.md promises.
    QVERIFY2(std::abs(summary.median_ms() - median) <= 0.01 * median,
             qPrintable(QStringLiteral("median %1, sorted %2").arg(summary.median_ms()).arg(median)));
    QVERIFY2(std::abs(summary.p99_ms() - p99) <= 0.01 * p99,
             qPrintable(QStringLiteral("p99 %1, sorted %2").arg(summary.p99_ms()).arg(p99)));
}

QTEST_GUILESS_MAIN(PollSummaryTest)
#include "poll_summary_test.moc"
