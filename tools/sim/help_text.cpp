// SPDX-License-Identifier: Apache-2.0
// krelt-sim --help and --version: the options from their table, then what a user of the
// simulated PLC needs to know of it, and how it ends.
#include "tools/sim/option_table.h"

namespace krelt::sim {

namespace {

// Puts the help together from a fixed head, the option rows fetched group by group from the option
// table, and a fixed tail; version_text() stands alone. The tool suffix is pasted in by the
// preprocessor as a neighbouring string literal, in the head and in the version line alike, so it
// has to be a literal itself.
constexpr char head[] = "Usage: krelt-sim" KRELT_TOOL_SUFFIX R"( [options]

A simulated Krelt PLC: serves the ASCII protocol (commands 44, 46, 42, 45, 47 and the mixed
read 15) from a register image per station, over TCP and/or a serial line.

)";

// Written by hand, so it has to be kept in step with the simulator: the 16384-byte limit, for one,
// is FrameReader::default_limit. By its addressing rules, mixed read element address 3 of a bit
// area is bit 24, and DRC element 5 is register 205. A closing parenthesis directly followed by a
// double quote would end the raw string early.
constexpr char tail[] = R"(
A TCP client that ends its sending side (shutdown for writing, a half-close) still gets the
replies to the frames it sent, delayed and paced as usual; then the simulator closes. A client
that sends requests and does not read the replies is not read either once some 32 KB of replies
wait for it: its requests wait, and other clients are served as if it were not there.

Memory model (per station):
  X Y M S T C          bits 0..9999 each.
  WX n ... WC n        the 16 bits n..n+15 of that bit area, bit n least significant
                       (n usually a multiple of 16).
  DWX n ... DWC n      the 32 bits n..n+31 of that bit area.
  R D F                16-bit registers 0..65535; RT RC 16-bit registers 0..9999.
  DR DD DF DRT n       the register pair n (low word) and n+1 (high word) of R, D, F, RT.
  DRC n                a bank of its own: 32-bit registers 0..9999.
  Mixed read (15):     bit and W elements address their area in bytes (element address a is
                       bit 8a); register elements address registers; a DRC element e is DRC
                       register e+200.

Refusals: a request the PLC cannot serve is answered by a 9-byte reply without data whose
error code is
  1  unknown command
  2  malformed frame (too short, wrong length or count, a field that is not hex or decimal)
  3  wrong sum check
  4  address out of range (of any point of the request)
  5  unknown prefix or type code, or one the command does not take (bits with 46/47,
     registers with 44/45/42)
A frame whose station field is unreadable, or for a station not served, gets no reply. Bytes
outside a frame are dropped; a start character begins a new frame; a frame longer than 16384
bytes is dropped.

Exit codes:
  0  stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP (a closed terminal), cleanly
  1  the serial line was lost, and no TCP is served
  2  a bad command line: an option, a --load file, a --fault or a --capture file that cannot be used
  3  a link that cannot be opened: the serial device, or the TCP address to listen on
  5  stopped as 0, but the --capture file could not be written to the end (it ends whole)
)";

}  // namespace

QString help_text()
{
    using krelt::tools::HelpSection;
    // The order here is the order given to help_sections. Rows are asked for by group, so a new
    // HelpGroup needs a line here for its options to be listed.
    const QList<HelpSection> sections = {
        {QStringLiteral("Links (with neither, --tcp 127.0.0.1:0 is assumed):"), help_rows(HelpGroup::Links)},
        {QStringLiteral("Pacing (how fast the characters of a reply go out):"), help_rows(HelpGroup::Pacing)},
        {QStringLiteral("PLC:"), help_rows(HelpGroup::Plc)},
        {QStringLiteral("Faults (applied to requests and their replies; repeat --fault to combine):"),
         help_rows(HelpGroup::Faults)},
        {QStringLiteral("Other:"), help_rows(HelpGroup::Other)},
    };
    // Both fixed texts are read as Latin-1, one character per byte, so they should stay plain
    // ASCII: a UTF-8 character of several bytes would come out as several wrong ones.
    return QLatin1String(head) + krelt::tools::help_sections(sections, QStringLiteral("\n")) + QLatin1String(tail);
}

QString version_text()
{
    // qVersion() gives the Qt library loaded at run time, which may differ from the one built
    // against. Both values go into a single arg() call, so a percent sign in the first is not
    // taken for a placeholder.
    return QStringLiteral("krelt-sim" KRELT_TOOL_SUFFIX " %1 (Qt %2)\n")
        .arg(QStringLiteral(KRELT_VERSION), QString::fromLatin1(qVersion()));
}

}  // namespace krelt::sim
