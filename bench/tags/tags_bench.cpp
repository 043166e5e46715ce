// SPDX-License-Identifier: Apache-2.0
// krelt-bench-tags: a plant's tag map of 500 tags over 4 stations, made the same way every run
// (clustered blocks as PLC programs lay out their exchange areas, and tags scattered over the
// memory), read by the tag map reader and planned per station. Prints the planned frames and
// characters per poll cycle against one single-area read per tag; then the poll cycle of the
// planned frames measured through the plug-in against krelt-sim on a pty pair, paced at 115200
// and at 9600 baud, against the time the cycle's replies take on the line. The last line is the
// worst of the figures against its goal.
//
//   krelt-bench-tags [--plan-only]
#include "bench/tags/paced_cycle.h"
#include "tags/read_plan.h"
#include "tags/tag_map_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace krelt::tags;

namespace {

constexpr int stations = 4;
constexpr int tags_per_station = 125;
constexpr double goal_fewer_chars = 10.0;
constexpr double goal_paced = 0.95;  // the measured cycle within 1/0.95 of its characters' time

// One station's tags, in the tag map's flow style. Per station: 48 alarm bits in three
// registers, 24 inputs and 16 outputs, 20 analog values in one block (some 32-bit), 8 DRC
// floats, and the rest scattered: single registers far apart, BCD, a text, a bit or two.
QStringList station_tags(int station, std::mt19937 &random)
{
    QStringList tags;
    const auto tag = [&](const QString &address, const char *type, const QString &more = QString()) {
        tags << QStringLiteral("{name: t%1, address: %2, type: %3%4}")
                    .arg(tags.size())
                    .arg(address, QLatin1String(type), more.isEmpty() ? QString() : QStringLiteral(", ") + more);
    };
    const int alarms = 500 + 10 * station;
    for (int bit = 0; bit < 48; ++bit)
        tag(QStringLiteral("R%1.%2").arg(alarms + bit / 16).arg(bit % 16), "bool");
    for (int bit = 0; bit < 24; ++bit)
        tag(QStringLiteral("X%1").arg(bit), "bool");
    for (int bit = 0; bit < 16; ++bit)
        tag(QStringLiteral("Y%1").arg(32 + bit), "bool", QStringLiteral("access: read-write"));
    int analog = 100;
    while (analog < 100 + 24) {
        const bool wide = random() % 4 == 0;
        if (wide) {
            tag(QStringLiteral("R%1").arg(analog), "float32");
            analog += 2;
        } else {
            tag(QStringLiteral("R%1").arg(analog), "int16", QStringLiteral("scale: 0.1"));
            analog += 1;
        }
        if (tags.size() == 48 + 24 + 16 + 20)
            break;
    }
    while (tags.size() < 48 + 24 + 16 + 20)
        tag(QStringLiteral("R%1").arg(analog++), "uint16");
    for (int k = 0; k < 8; ++k)
        tag(QStringLiteral("DRC%1").arg(200 + k), "float32", QStringLiteral("unit: \"°C\""));
    std::uniform_int_distribution<int> far(1000, 60000);
    while (tags.size() < tags_per_station - 4)
        tag(QStringLiteral("R%1").arg(far(random)), "uint16");
    tag(QStringLiteral("D%1").arg(far(random)), "bcd16", QStringLiteral("access: read-write"));
    tag(QStringLiteral("R%1").arg(far(random)), "string", QStringLiteral("length: 8"));
    tag(QStringLiteral("M%1").arg(std::uniform_int_distribution<int>(0, 9999)(random)), "bool");
    tag(QStringLiteral("D%1").arg(far(random)), "int32", QStringLiteral("word_order: high-first"));
    return tags;
}

QByteArray plant_map()
{
    std::mt19937 random(20);
    QString yaml;
    QTextStream out(&yaml);
    out << "links:\n  - name: line1\n    serial: /dev/ttyS0\n    baud: 115200\n    stations:\n";
    for (int s = 0; s < stations; ++s) {
        out << "      - station: " << s + 1 << "\n        name: station" << s + 1 << "\n        tags:\n";
        for (const QString &tag : station_tags(s, random))
            out << "          - " << tag << "\n";
    }
    out.flush();
    return yaml.toUtf8();
}

// A figure of merit: `ratio` against `goal` (ratio / goal >= 1 meets it).
struct Figure
{
    QString name;
    double ratio = 0;
    double goal = 1;
};

// The planning half: characters per cycle, planned against one read per tag.
Figure planning_figure(const TagMap &map)
{
    std::printf("%-10s %5s %7s %9s %11s %9s %7s %10s\n", "station", "tags", "frames", "per tag", "chars", "per tag",
                "fewer", "plan us");
    int all_tags = 0;
    int all_frames = 0;
    int all_single_frames = 0;
    qint64 planned = 0;
    qint64 single = 0;
    for (const Link &link : map.links) {
        for (const Station &station : link.stations) {
            QElapsedTimer timer;
            timer.start();
            const ReadPlan plan = plan_reads(station, 0);
            const qint64 micros = timer.nsecsElapsed() / 1000;
            const ReadPlan baseline = one_read_per_tag(station, 0);
            std::printf("%-10s %5d %7d %9d %11d %9d %6.1fx %10lld\n", qPrintable(station.name),
                        int(station.tags.size()), int(plan.frames.size()), int(baseline.frames.size()), plan.chars(),
                        baseline.chars(), double(baseline.chars()) / plan.chars(), micros);
            all_tags += int(station.tags.size());
            all_frames += int(plan.frames.size());
            all_single_frames += int(baseline.frames.size());
            planned += plan.chars();
            single += baseline.chars();
        }
    }
    const double fewer = double(single) / double(planned);
    std::printf("%-10s %5d %7d %9d %11lld %9lld %6.1fx\n", "all", all_tags, all_frames, all_single_frames, planned,
                single, fewer);
    return Figure{QStringLiteral("one read per tag / planned characters per cycle"), fewer, goal_fewer_chars};
}

// The measured half: per baud, the median cycle against the time its replies take on the line.
// On a pty the host's requests arrive at once and only the simulator's replies are paced, so the
// replies' characters are the limit this line can reach; the requests' time is shown beside it.
bool paced_figures(const TagMap &map, std::vector<Figure> &figures)
{
    std::printf("\npoll cycle of the planned frames through the plug-in, krelt-sim paced on a pty pair (8N1)\n");
    std::printf("%7s %7s %7s %10s %10s %12s %12s %12s %9s\n", "baud", "cycles", "frames", "req chars", "rep chars",
                "measured ms", "replies ms", "line ms", "ratio");
    for (const auto &[baud, cycles] : {std::pair<int, int>{115200, 30}, std::pair<int, int>{9600, 5}}) {
        krelt::bench::CycleFigures f;
        QString error;
        if (!krelt::bench::measure_paced_cycles(map, baud, cycles, &f, &error)) {
            std::fprintf(stderr, "%d baud: %s\n", baud, qPrintable(error));
            return false;
        }
        const double ratio = f.paced_ms / f.measured_ms;
        std::printf("%7d %7d %7d %10d %10d %12.2f %12.2f %12.2f %9.3f\n", f.baud, f.cycles, f.frames, f.request_chars,
                    f.reply_chars, f.measured_ms, f.paced_ms, f.line_ms, ratio);
        std::fflush(stdout);
        figures.push_back(
            Figure{QStringLiteral("replies' line time / measured cycle at %1 baud").arg(baud), ratio, goal_paced});
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool plan_only = argc > 1 && QByteArray(argv[1]) == "--plan-only";
    const TagMapResult read = parse_tag_map(plant_map(), QStringLiteral("plant.yaml"));
    if (!read.map) {
        for (const QString &error : read.errors)
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Each half of the benchmark adds its figures here: the planned characters first, then the
    // measured cycle at each baud against its character-time limit.
    std::vector<Figure> figures;
    figures.push_back(planning_figure(*read.map));
    if (!plan_only && !paced_figures(*read.map, figures))
        return 1;
    const auto worse = [](const Figure &a, const Figure &b) { return a.ratio / a.goal < b.ratio / b.goal; };
    const Figure worst = *std::min_element(figures.begin(), figures.end(), worse);
    std::printf("worst ratio to its goal: %s %.2f (goal >= %.2f): %.2f\n", qPrintable(worst.name), worst.ratio,
                worst.goal, worst.ratio / worst.goal);
    // Last, the measured cycles' figure: the worse of the two bauds' ratios to the limit.
    if (figures.size() > 1) {
        const Figure measured = *std::min_element(figures.begin() + 1, figures.end(), worse);
        std::printf("worse measured cycle: %s %.3f (goal >= %.2f)\n", qPrintable(measured.name), measured.ratio,
                    measured.goal);
    }
    return 0;
}
