// SPDX-License-Identifier: Apache-2.0
// krelt-bench-tags: a plant's tag map of 500 tags over 4 stations, made the same way every run
// (clustered blocks as PLC programs lay out their exchange areas, and tags scattered over the
// memory), read by the tag map reader and planned per station. Prints the planned frames and
// characters per poll cycle against one single-area read per tag; then the poll cycle of the
// planned frames measured through the plug-in against krelt-sim on a pty pair, paced at 115200
// and at 9600 baud, against the time the cycle's replies take on the line. And the planner's
// speed: plants of 1,000, 10,000 and 100,000 tags over 1, 16 and 256 stations planned whole,
// how the time grows with ten times the tags (goal: at most 15 times), and each plant's slowest
// station against a hundredth of its poll cycle at 115200 baud. The last line is the worst of
// the figures against its goal.
//
//   krelt-bench-tags [--plan-only] [--most-tags N] [--beam-gap]
#include "bench/common/median.h"
#include "bench/tags/paced_cycle.h"
#include "tags/read_plan.h"
#include "tags/tag_map_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <cmath>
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


// ---- the planner's speed ------------------------------------------------------------------

// A station of `count` tags as plants lay them out, the same kind of layout whatever the
// count: tag after tag, most right after the one before (blocks of analog values, some 32-bit;
// alarm bits in registers; inputs and outputs), some after a gap, some on another prefix (DRC
// floats, registers far apart, a word of inputs beside its bits). A prefix whose memory is full
// starts again near its start, on and beside the tags there.
Station speed_station(int count, std::mt19937 &random, int max_points = default_max_points)
{
    Station station;
    station.name = QStringLiteral("s");
    station.max_points = max_points;
    struct Cursor
    {
        const char *prefix;
        int weight;  // how often the layout turns to it
        int next;
        int highest;
    };
    std::vector<Cursor> cursors{{"R", 6, 0, 65530}, {"D", 6, 0, 65530}, {"F", 3, 0, 65530}, {"X", 1, 0, 9990},
                                {"Y", 1, 0, 9990},  {"M", 1, 0, 9990},  {"RT", 1, 0, 9990}, {"DRC", 1, 200, 9990}};
    std::vector<int> weights;
    for (const Cursor &c : cursors)
        weights.push_back(c.weight);
    std::discrete_distribution<size_t> turn(weights.begin(), weights.end());
    std::uniform_int_distribution<int> gap(2, 200);
    std::uniform_real_distribution<double> chance(0, 1);
    const auto add = [&](const QString &address, const char *type) {
        TagDefinition definition;
        definition.name = QStringLiteral("t%1").arg(station.tags.size());
        definition.address = address;
        definition.type = QLatin1String(type);
        if (std::optional<Tag> tag = make_tag(definition, station.max_points, nullptr))
            station.tags.push_back(*tag);
    };
    Cursor *c = &cursors[turn(random)];
    while (int(station.tags.size()) < count) {
        const double next = chance(random);
        if (next < 0.05)
            c = &cursors[turn(random)];
        else if (next < 0.15)
            c->next += gap(random);
        if (c->next > c->highest)
            c->next = int(random() % 64);
        const QString prefix = QLatin1String(c->prefix);
        const bool bits = prefix == QLatin1String("X") || prefix == QLatin1String("Y") || prefix == QLatin1String("M");
        if (bits) {
            add(prefix + QString::number(c->next), "bool");
            if (c->next % 16 == 15 && random() % 4 == 0)
                add(QStringLiteral("W%1%2").arg(prefix).arg(c->next / 16 * 16), "uint16");
            c->next += 1;
        } else if (prefix == QLatin1String("DRC")) {
            add(prefix + QString::number(c->next), "float32");
            c->next += 1;
        } else if (random() % 6 == 0) {
            add(QStringLiteral("%1%2.%3").arg(prefix).arg(c->next).arg(random() % 16), "bool");
            c->next += random() % 2;
        } else if (random() % 4 == 0) {
            add(prefix + QString::number(c->next), "float32");
            c->next += 2;
        } else {
            add(prefix + QString::number(c->next), "int16");
            c->next += 1;
        }
    }
    return station;
}

struct SpeedRun
{
    int tags = 0;
    int stations = 0;
    double seconds = 0;      // planning every station once
    double worst_share = 0;  // the largest of a station's planning time / its cycle at 115200 baud
    int not_exhaustive = 0;  // stations whose search left states out
    qint64 chars = 0;        // of a poll cycle of every station
};

double seconds_of(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

SpeedRun plan_speed(int tags, int stations)
{
    std::mt19937 random(unsigned(tags + stations));
    std::vector<Station> plant;
    for (int s = 0; s < stations; ++s) {
        const int count = tags / stations + (s < tags % stations ? 1 : 0);
        plant.push_back(speed_station(count, random));
        plant.back().number = s % 256;
    }
    SpeedRun run{tags, stations, 0, 0, 0};
    // Passes over the whole plant, each station planned once a pass, until 200 ms have passed; a
    // station's time is its median pass (a pass the machine took the processor away from is not).
    std::vector<std::vector<double>> station_seconds(plant.size());
    std::vector<int> station_chars(plant.size(), 0);
    int passes = 0;
    QElapsedTimer all;
    all.start();
    do {
        for (size_t s = 0; s < plant.size(); ++s) {
            QElapsedTimer timer;
            timer.start();
            const ReadPlan plan = plan_reads(plant[s], 0);
            station_seconds[s].push_back(seconds_of(timer));
            station_chars[s] = plan.chars();
            if (passes == 0) {
                run.not_exhaustive += plan.exhaustive ? 0 : 1;
                run.chars += plan.chars();
            }
        }
        ++passes;
    } while (all.nsecsElapsed() < 200000000);
    for (size_t s = 0; s < plant.size(); ++s) {
        const double each = krelt::bench::median(station_seconds[s]);
        run.seconds += each;
        const double cycle = station_chars[s] * 10.0 / 115200;
        run.worst_share = std::max(run.worst_share, each / cycle);
    }
    return run;
}

// The planner's two goals: ten times the tags at most 15 times the time, and a station planned
// in under a hundredth of its poll cycle at 115200 baud.
void speed_figures(int most_tags, std::vector<Figure> &figures)
{
    constexpr double goal_growth = 15.0;
    constexpr double goal_share = 0.01;
    std::printf("\nplanning speed: every station of a plant planned once\n");
    std::printf("%8s %9s %12s %12s %16s %14s %12s\n", "tags", "stations", "plan ms", "x 10 tags", "station/cycle",
                "not exhaustive", "cycle chars");
    double worst_growth = 0;
    double worst_share = 0;
    for (int stations : {1, 16, 256}) {
        double before = 0;
        for (int tags : {1000, 10000, 100000}) {
            if (tags > most_tags)
                break;
            const SpeedRun run = plan_speed(tags, stations);
            const double growth = before > 0 ? run.seconds / before : 0;
            std::printf("%8d %9d %12.2f %12s %16.5f %14d %12lld\n", run.tags, run.stations, run.seconds * 1000,
                        growth > 0 ? qPrintable(QString::number(growth, 'f', 2)) : "", run.worst_share,
                        run.not_exhaustive, run.chars);
            std::fflush(stdout);
            worst_growth = std::max(worst_growth, growth);
            worst_share = std::max(worst_share, run.worst_share);
            before = run.seconds;
        }
    }
    std::printf("worst growth for ten times the tags: %.2f (goal <= %.0f); slowest station's planning / its "
                "cycle at 115200 baud: %.5f (goal < %.2f)\n",
                worst_growth, goal_growth, worst_share, goal_share);
    // Goals of "at most": the figure is the goal over the value, so that 1 or more meets it.
    figures.push_back(Figure{QStringLiteral("15 / growth of the planning time for 10x the tags"),
                             worst_growth > 0 ? goal_growth / worst_growth : 0, 1.0});
    figures.push_back(
        Figure{QStringLiteral("a hundredth of a cycle / a station's planning"), goal_share / worst_share, 1.0});
}

// ---- the beam against an exhaustive search ---------------------------------------------

// --beam-gap: plants of a size where a search that keeps every state it cannot rule out ends
// (from 100 tags it takes seconds to minutes, or more than eight open frames are wanted): the
// plan of the planner's beam against that one, the cheapest of the search (it matches a
// brute-force search on small maps). Printed, with no goal: how far from the cheapest plan
// the beam lands on large stations.
void beam_gap()
{
    constexpr int plants = 24;
    constexpr int exhaustive_beam = 1 << 15;
    std::printf("\nbeam against an exhaustive search, %d plants a row\n", plants);
    std::printf("%6s %10s %10s %12s %12s %12s %14s\n", "tags", "max_points", "exhausted", "beam costs", "worst",
                "of all", "exhaustive ms");
    for (int max_points : {6, 16, 64}) {
        for (int tags : {20, 35, 50}) {
            std::mt19937 random(unsigned(7 * tags + max_points));
            int exhausted = 0;
            int dearer = 0;
            double worst = 0;
            qint64 beam_chars = 0;
            qint64 best_chars = 0;
            double ms = 0;
            for (int p = 0; p < plants; ++p) {
                Station station = speed_station(tags, random, max_points);
                const ReadPlan beam = plan_reads(station, 0);
                QElapsedTimer timer;
                timer.start();
                const ReadPlan best = plan_reads(station, 0, exhaustive_beam);
                ms += double(timer.nsecsElapsed()) / 1e6;
                if (!best.exhaustive)
                    continue;
                ++exhausted;
                dearer += beam.chars() > best.chars() ? 1 : 0;
                worst = std::max(worst, double(beam.chars()) / best.chars() - 1);
                beam_chars += beam.chars();
                best_chars += best.chars();
            }
            std::printf("%6d %10d %10d %12d %11.2f%% %11.3f%% %14.1f\n", tags, max_points, exhausted, dearer,
                        100 * worst, best_chars ? 100.0 * (double(beam_chars) / double(best_chars) - 1) : 0.0,
                        ms / plants);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool plan_only = false;
    bool beam_gap_too = false;
    int most_tags = 100000;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--plan-only")
            plan_only = true;
        else if (QByteArray(argv[i]) == "--beam-gap")
            beam_gap_too = true;
        else if (QByteArray(argv[i]) == "--most-tags" && i + 1 < argc)
            most_tags = QByteArray(argv[++i]).toInt();
    }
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
    speed_figures(most_tags, figures);
    if (beam_gap_too)
        beam_gap();
    const size_t speed = figures.size() - 2;
    if (!plan_only && !paced_figures(*read.map, figures))
        return 1;
    const auto worse = [](const Figure &a, const Figure &b) { return a.ratio / a.goal < b.ratio / b.goal; };
    if (figures.size() > speed + 2) {
        const Figure measured = *std::min_element(figures.begin() + long(speed) + 2, figures.end(), worse);
        std::printf("worse measured cycle: %s %.3f (goal >= %.2f)\n", qPrintable(measured.name), measured.ratio,
                    measured.goal);
    }
    // Last, the worst of all the figures against its goal.
    const Figure worst = *std::min_element(figures.begin(), figures.end(), worse);
    std::printf("worst ratio to its goal: %s %.2f (goal >= %.2f): %.2f\n", qPrintable(worst.name), worst.ratio,
                worst.goal, worst.ratio / worst.goal);
    return 0;
}
