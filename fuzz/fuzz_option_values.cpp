// SPDX-License-Identifier: Apache-2.0
// The values users type after the tools' options: station lists, serial settings, capture
// sizes, and krelt's addresses, counts and values. What is taken is what the text says, within
// what the PLC and the tools hold; what is refused says why.
#include "fuzz/fuzz_input.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "serial/serial_settings.h"
#include "tools/cli/address_area.h"
#include "tools/common/capture_size.h"
#include "tools/common/station_list.h"

#include <QStringList>

#include <cmath>

// Splits the fuzz input at NUL characters and runs four independent checks on the first piece;
// only the area check also uses the second and third, as a count and a value. Accepted results are
// held to their ranges or written out and parsed again. The checks share no state, so their order
// does not matter.
FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

void station_list(const QString &text)
{
    const std::optional<QList<int>> stations = tools::parse_station_list(text);
    if (!stations)
        return;
    fuzz::expect(!stations->isEmpty());
    QStringList written;
    for (int k = 0; k < stations->size(); ++k) {
        fuzz::expect(is_station(stations->at(k)));
        // Strictly ascending, so a repeated station fails as well as a misplaced one: 3,3 and 5,3
        // both stop here.
        fuzz::expect(k == 0 || stations->at(k - 1) < stations->at(k));
        written.append(QString::number(stations->at(k)));
    }
    // The stations written out one by one name the same list.
    fuzz::expect(tools::parse_station_list(written.join(QLatin1Char(','))) == stations);
}

void serial_settings(const QString &text)
{
    // The parsed values are compared, not the spellings, so the text may differ from the name
    // written for it.
    if (const auto parity = parse_parity(text))
        fuzz::expect(parse_parity(parity_name(*parity)) == parity);
    if (const auto stop_bits = parse_stop_bits(text))
        fuzz::expect(parse_stop_bits(stop_bits_name(*stop_bits)) == stop_bits);
    if (const auto data_bits = parse_data_bits(text))
        fuzz::expect(*data_bits >= 5 && *data_bits <= 8);
}

void capture_size(const QString &text)
{
    // Starts out of range, so a parser that reports success without storing a size fails the check
    // below.
    double megabytes = -1;
    if (tools::parse_capture_size_mb(text, &megabytes))
        fuzz::expect(std::isfinite(megabytes) && megabytes > 0 && megabytes <= 1e6);
}

void area(const QString &text, const QString &count_text, const QString &value_text)
{
    QString error;
    const std::optional<int> count = cli::parse_count(count_text, &error);
    fuzz::expect(count ? *count >= 1 && *count <= cli::max_points_per_request : !error.isEmpty());
    // A refused count becomes 1, so the area parsers still run on the text.
    for (const std::optional<cli::Area> &a :
         {cli::parse_area(text, count.value_or(1), &error), cli::parse_mixed_area(text, &error)}) {
        if (!a)
            continue;
        const RegisterType *row = find_register_type(a->prefix);
        fuzz::expect(row && row->kind == a->kind);
        fuzz::expect(a->count >= 1 && a->count <= cli::max_points_per_request);
        // The last point has index count - 1: for a count of 3, point_address(2) must still be
        // within the row.
        fuzz::expect(a->addr >= 0 && a->point_address(a->count - 1) <= row->highest_address);
        // The byte already there shows that append_value only adds behind it: a two-byte point
        // gives size 3, and a refusal leaves "x" alone.
        QByteArray data("x");
        if (cli::append_value(*a, value_text, &data, &error))
            fuzz::expect(data.size() == 1 + a->bytes_per_point());
        else
            fuzz::expect(data == "x" && !error.isEmpty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList parts =
        QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QLatin1Char('\0'));
    const QString first = parts.value(0);
    station_list(first);
    serial_settings(first);
    capture_size(first);
    // The defaults stand in only for absent pieces; an empty piece between two NULs is passed on
    // empty.
    area(first, parts.value(1, QStringLiteral("1")), parts.value(2, QStringLiteral("0")));
    return 0;
}
