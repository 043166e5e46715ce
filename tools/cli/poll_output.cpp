// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/poll_output.h"

#include "tools/cli/terminal_output.h"

namespace krelt::cli {

namespace {

// Prints each poll's answer as it arrives, in one of three formats, and the summary when the run
// ends. The factory picks the sink by the chosen format; the run then passes it records and
// finally the summary. The sinks keep references to the options and the command, so both must
// outlive them.
class TableLines : public PollSink
{
public:
    TableLines(const Options &options, const Command &command) : options(options), command(command) {}
    void poll(const PollRecord &record) override
    {
        print_out(poll_line(record.started, record.number, command, record.answer, options) + QLatin1Char('\n'));
    }
    void end(const PollSummary &summary) override { print_out(summary.text()); }

private:
    const Options &options;
    const Command &command;
};

class JsonLines : public PollSink
{
public:
    JsonLines(const Options &options, const Command &command) : options(options), command(command) {}
    void poll(const PollRecord &record) override
    {
        QJsonObject object = answer_json(command, record.answer, options);
        // insert replaces a value already under the same key, so "poll" and "time" would override
        // answer fields of those names.
        object.insert(QStringLiteral("poll"), record.number);
        object.insert(QStringLiteral("time"), json_time_text(record.started));
        print_out(json_line(object));
    }
    // On standard error, as CSV's: standard output stays one kind of object, one per poll.
    void end(const PollSummary &summary) override
    {
        // Wrapped in a "summary" key, so a program can tell it from other text on standard error.
        print_error(json_line(QJsonObject{{QStringLiteral("summary"), summary.json()}}));
    }

private:
    const Options &options;
    const Command &command;
};

// The summary goes to standard error: standard output stays one table a spreadsheet opens.
class CsvRows : public PollSink
{
public:
    CsvRows(const Options &options, const Command &command) : options(options), command(command)
    {
        // Printed on construction, so the header comes before the first row and appears even if no
        // poll is answered.
        print_out(csv_header(command));
    }
    void poll(const PollRecord &record) override
    {
        print_out(csv_row(record.started, record.number, command, record.answer, options));
    }
    void end(const PollSummary &summary) override { print_error(summary.text()); }

private:
    const Options &options;
    const Command &command;
};

}  // namespace

std::unique_ptr<PollSink> make_poll_lines(const Options &options, const Command &command)
{
    switch (options.format) {
    case Format::Json: return std::make_unique<JsonLines>(options, command);
    case Format::Csv: return std::make_unique<CsvRows>(options, command);
    // Table leaves the switch and shares the return below, which also covers a value outside the
    // enumerators.
    case Format::Table: break;
    }
    return std::make_unique<TableLines>(options, command);
}

}  // namespace krelt::cli
