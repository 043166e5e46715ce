#include "tools/sim/options.h"

#include "tools/common/line_settings.h"
#include "tools/common/station_list.h"

namespace krelt::sim {

const char *help_text()
{
    return R"(Usage: krelt-sim [options]

A simulated Krelt PLC: serves the ASCII protocol (commands 44, 46, 42, 45, 47 and the mixed
read 15) from a register image per station, over TCP and/or a serial line.

Links (with neither, --tcp 127.0.0.1:0 is assumed):
  --tcp HOST:PORT      Listen for TCP clients (any number at once). HOST defaults to 127.0.0.1
                       (":PORT" or "PORT" alone); PORT 0 picks a free port. The first line on
                       standard output is "listening on HOST:PORT".
  --serial DEVICE      Serve a serial line (also a pty, e.g. one end of a socat pty pair).
                       A line that is lost (unplugged, pty pair gone) is not opened again;
                       without --tcp the program then ends with exit code 1.
  --baud N             Serial baud rate (default 9600).
  --data-bits N        5, 6, 7 or 8 (default 8).
  --parity P           none, even, odd, space or mark (default none).
  --stop-bits N        1, 1.5 or 2 (default 1).

Pacing (how fast the characters of a reply go out):
  --pace BAUD          Send each reply character one character time after the previous one,
                       as a line at BAUD would deliver it, on every link (TCP too). A character
                       takes 1 start bit + data bits + parity bit (if any) + stop bits, from
                       --data-bits/--parity/--stop-bits (default 8N1: 10 bits, so 1.042 ms at
                       9600). The first character goes out one character time after the reply
                       is ready (the request received, any delay fault spent); pieces of a split
                       fault and back-to-back replies are paced alike. With pacing the trace
                       line "tx" is written when the last character of a piece has gone out.
                       Default: a --serial line is paced at its --baud, TCP is not paced.
  --no-pace            Send every reply at once, on every link (also on --serial).

PLC:
  --stations LIST      Stations served, e.g. 1 or 1,3 or 0-3,7 (default 1). Frames for any
                       other station are ignored, as on a shared line.
  --load FILE          Preload registers (may be repeated). One entry per line:
                         STATION ADDRESS VALUE [VALUE...]
                       e.g. "1 R100 0x1234 0xABCD" (R100, R101), "1 WX0 0x00A8", "1 X3 1",
                       "1 DRC200 0x0009ABCD". VALUE is decimal (may be negative) or 0x hex;
                       further values go to the following points (next bit, word of 16 bits,
                       register, register pair). '#' starts a comment.

Faults (applied to requests and their replies; repeat --fault to combine):
  --fault silence            Send no reply.
  --fault delay:MS           Send the reply after MS milliseconds.
  --fault delay:MIN-MAX      ... after a random time between MIN and MAX milliseconds.
  --fault error:N            Reply in full length with error code N (one character, e.g. 4)
                             in place of 0; the sum check fits the changed reply.
  --fault bad-sum            Reply with a wrong sum check (one more than the right one).
  --fault bad-station        Reply with the station field of the next station number.
  --fault truncate[:N]       Send only the first N bytes of the reply (default: half).
  --fault split:PIECES:MS    Send the reply in PIECES pieces with MS milliseconds between.
  --fault garbage:N          Send N random bytes after the reply.
  --fault lose-writes        Answer a write (42, 45, 47) as usual, accepted, but store none
                             of its values: as a PLC whose program drives those points.
                             Reads are served as usual.
  --fault-rate FRACTION      Apply the faults to this fraction of the requests (default 1);
                             a request picked gets all of them.
  --seed N                   Seed of the random choices (fault rate, delays, garbage), for
                             runs that repeat exactly. Default: a random seed, printed on
                             standard error when a fault is given.

Other:
  --trace              Every frame received and every piece sent, one line each on standard
                       error; control characters shown as <STX>, <ETX>, <NUL>, ..., other
                       non-ASCII bytes as <xNN>.
  --capture FILE       Write every link's frames (and the bytes outside them) to FILE, a pcap
                       capture for Wireshark (tools/wireshark/krelt_ascii.lua decodes it).
  --capture-size MB    Keep FILE under MB megabytes (1 MB = 1,000,000 bytes; 0.5 is fine):
                       when full it moves to FILE.1, replacing the older one, and FILE starts
                       over.

A TCP client that ends its sending side (shutdown for writing, a half-close) still gets the
replies to the frames it sent, delayed and paced as usual; then the simulator closes.
  -h, --help           This text.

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

SIGINT and SIGTERM end the program cleanly (exit code 0).
)";
}

static bool parse_host_port(const QString &text, Options &o)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? QString() : text.left(colon);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return false;
    o.tcp_port = quint16(port);
    if (!host.isEmpty()) {
        QString bare = host;
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
            bare = bare.mid(1, bare.size() - 2);
        if (bare == QLatin1String("localhost"))
            bare = QStringLiteral("127.0.0.1");
        if (!o.tcp_host.setAddress(bare))
            return false;
    }
    return true;
}

bool parse_options(const QStringList &args, Options &o, QString *error)
{
    bool baud_option = false, framing_option = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](QString &out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            out = args[++i];
            return true;
        };
        QString v;
        bool ok = true;
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
            return true;
        } else if (a == QLatin1String("--trace")) {
            o.trace = true;
            continue;
        } else if (a == QLatin1String("--no-pace")) {
            o.no_pace = true;
            continue;
        }
        if (!value(v))
            return false;
        if (a == QLatin1String("--tcp")) {
            o.tcp = true;
            ok = parse_host_port(v, o);
        } else if (a == QLatin1String("--serial")) {
            o.serial = true;
            o.serial_settings.device = v;
        } else if (a == QLatin1String("--baud")) {
            o.serial_settings.baud = v.toInt(&ok);
            ok = ok && o.serial_settings.baud > 0;
            baud_option = true;
        } else if (a == QLatin1String("--data-bits")) {
            const std::optional<QSerialPort::DataBits> bits = tools::parse_data_bits(v);
            ok = bits.has_value();
            o.serial_settings.data_bits = bits.value_or(QSerialPort::Data8);
            framing_option = true;
        } else if (a == QLatin1String("--parity")) {
            const std::optional<QSerialPort::Parity> parity = tools::parse_parity(v);
            ok = parity.has_value();
            o.serial_settings.parity = parity.value_or(QSerialPort::NoParity);
            framing_option = true;
        } else if (a == QLatin1String("--stop-bits")) {
            const std::optional<QSerialPort::StopBits> stop_bits = tools::parse_stop_bits(v);
            ok = stop_bits.has_value();
            o.serial_settings.stop_bits = stop_bits.value_or(QSerialPort::OneStop);
            framing_option = true;
        } else if (a == QLatin1String("--pace")) {
            o.pace_baud = v.toInt(&ok);
            ok = ok && o.pace_baud > 0;
        } else if (a == QLatin1String("--stations")) {
            const std::optional<QList<int>> stations = tools::parse_station_list(v);
            ok = stations.has_value();
            if (ok)
                o.stations = QSet<int>(stations->begin(), stations->end());
        } else if (a == QLatin1String("--load")) {
            o.load_files.append(v);
        } else if (a == QLatin1String("--fault")) {
            o.faults.append(v);
        } else if (a == QLatin1String("--fault-rate")) {
            o.fault_rate = v.toDouble(&ok);
            ok = ok && o.fault_rate >= 0.0 && o.fault_rate <= 1.0;
        } else if (a == QLatin1String("--capture")) {
            o.capture_file = v;
            ok = !v.isEmpty();
        } else if (a == QLatin1String("--capture-size")) {
            o.capture_size_mb = v.toDouble(&ok);
            ok = ok && o.capture_size_mb > 0;
        } else if (a == QLatin1String("--seed")) {
            o.seed = v.toULongLong(&ok);
        } else {
            *error = QStringLiteral("unknown option %1 (see --help)").arg(a);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("invalid value for %1: %2").arg(a, v);
            return false;
        }
    }
    if (baud_option && !o.serial) {
        *error = QStringLiteral("--baud given without --serial (--pace paces TCP)");
        return false;
    }
    if (framing_option && !o.serial && !o.pace_baud) {
        *error = QStringLiteral("serial settings given without --serial or --pace");
        return false;
    }
    if (o.pace_baud && o.no_pace) {
        *error = QStringLiteral("--pace and --no-pace exclude each other");
        return false;
    }
    if (o.capture_size_mb > 0 && o.capture_file.isEmpty()) {
        *error = QStringLiteral("--capture-size belongs to --capture");
        return false;
    }
    if (!o.tcp && !o.serial)
        o.tcp = true;
    return true;
}

int serial_pace_baud(const Options &options)
{
    return options.no_pace ? 0 : options.pace_baud ? options.pace_baud : options.serial_settings.baud;
}

int tcp_pace_baud(const Options &options) { return options.no_pace ? 0 : options.pace_baud; }

} // namespace krelt::sim
