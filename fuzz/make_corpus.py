#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of the fuzz targets (corpus/<target>/) from the
request and reply frames of the codec's examples. Run it again after a
change of an input layout in the fuzz targets."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

PREFIXES = ["DWX", "DWY", "DWM", "DWS", "DWT", "DWC", "DRT", "DRC", "DR", "DF", "DD", "WX", "WY", "WM", "WS",
            "WT", "WC", "X", "Y", "M", "S", "T", "C", "RT", "RC", "R", "D", "F", "r", "", "x", "DRCX"]
GROUP_PREFIXES = ["X", "WX", "Y", "WY", "S", "WS", "M", "WM", "T", "WT", "C", "WC",
                  "RT", "RC", "D", "R", "F", "DRC", "DR", "DWX", "x", ""]


def framed(text):
    return b"\x02" + text.encode("latin-1") + b"\x03"


def with_sum(body):
    frame = b"\x02" + body.encode("latin-1")
    return frame + b"%02X" % (sum(frame) % 256) + b"\x03"


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def single(flags, prefix, addr, length, station, data_bits, type_count, reply):
    return struct.pack("<BBhhBBh", flags, PREFIXES.index(prefix), addr, length, station, data_bits,
                       type_count) + reply


def mixed(flags, station, groups, reply):
    out = struct.pack("<BBB", flags, station, len(groups))
    for prefix, addr, count in groups:
        out += struct.pack("<Bhh", GROUP_PREFIXES.index(prefix), addr, count)
    return out + reply


def compose(flags, prefix, addr, length, station, type_count, host_data=b""):
    return struct.pack("<BBihhi", flags, PREFIXES.index(prefix), addr, length, station, type_count) + host_data


def compose_mixed(station, groups):
    out = struct.pack("<BiB", 2, station, len(groups))
    for prefix, addr, count in groups:
        out += struct.pack("<Bii", PREFIXES.index(prefix), addr, count)
    return out


T = "fuzz_decode_reply"
write(T, "read_r100", single(0, "R", 100, 8, 1, 16, 4, framed("01460000100020003FFFF5B")))
write(T, "read_20_bits_x3", single(0, "X", 3, 20, 1, 1, 20, framed("014608421A5F0B8")))
write(T, "write_y5", single(1, "Y", 5, 1, 1, 16, 1, framed("01420F9")))
write(T, "write_y5_error", single(1, "Y", 5, 1, 1, 16, 1, framed("01421F9")))
write(T, "read_drc200", single(0, "DRC", 200, 4, 1, 32, 1, with_sum("01460ABCD1234")))
write(T, "read_dr", single(0, "DR", 10, 2, 1, 16, 1, with_sum("014600001FFFE")))
write(T, "read_one_bit", single(0, "X", 0, 1, 1, 1, 1, with_sum("014401")))
write(T, "well_formed_d", single(4, "D", 10, 4, 1, 16, 2, b"12AB"))
write(T, "station_31", single(0, "R", 0, 2, 31, 16, 1, with_sum("1F4600102")))

T = "fuzz_decode_mixed_reply"
example = [("R", 100, 2), ("X", 3, 5), ("DRC", 200, 1)]
write(T, "example", mixed(0, 1, example, framed("01150" "1234ABCD" "00A8" "0009ABCD" "79")))
write(T, "example_well_formed", mixed(1, 1, example, b"1234ABCD00A80009ABCD"))
write(T, "empty_list", mixed(0, 1, [], with_sum("01150")))
write(T, "x20_count20", mixed(1, 1, [("X", 20, 20)], b"0FF000AA"))
write(T, "wx32_count2", mixed(0, 1, [("WX", 32, 2)], with_sum("01150" "1234ABCD")))
write(T, "drc199", mixed(1, 1, [("DRC", 199, 1)], b"80000000"))
write(T, "station_300", mixed(2, 50, [("R", 0, 1)], with_sum("2C150" "BEEF")))
write(T, "dr_without_code", mixed(0, 1, [("DR", 10, 2)], with_sum("01150" "0001FFFE")))
write(T, "error_4", mixed(0, 1, example, framed("01154" "0000")))
write(T, "error_e", mixed(0, 1, example, framed("0115e" "0000")))

T = "fuzz_composers"
write(T, "read_r100", compose(0, "R", 100, 8, 1, 4))
write(T, "probe_x0", compose(0, "X", 0, 1, 1, 1))
write(T, "write_y5", compose(1, "Y", 5, 1, 1, 1, b"\x01"))
write(T, "write_d10", compose(1, "D", 10, 4, 1, 2, b"\x34\x12\xff\x00"))
write(T, "read_20_bits_x3", compose(0, "X", 3, 20, 1, 20))
write(T, "write_m10", compose(1, "M", 10, 3, 1, 3, b"\x01\x00\x01"))
write(T, "write_drc200", compose(1, "DRC", 200, 4, 1, 1, b"\x34\x12\xcd\xab"))
write(T, "mixed_example", compose_mixed(1, [("R", 100, 2), ("X", 3, 5), ("DRC", 200, 1)]))
write(T, "mixed_empty", compose_mixed(1, []))
write(T, "mixed_station_300", compose_mixed(300, [("DRC", 199, 1)]))

# The simulator's requests: the frames the driver sends in the codec's examples, and composed ones.
REQUESTS = ["014604R00100", "014401X0000", "014702D00010123400FF", "014602WX0000", "014503M0010101",
            "014701DRC0200ABCD1234", "01423Y0005", "011503" "02" ">" "0064" "01" "0" "0000" "01" "|" "0000",
            "0115" "00", "1F4600R00000"]
T = "fuzz_sim_request"
for k, body in enumerate(REQUESTS):
    frame = b"\x02" + body.encode("latin-1")
    frame += b"%02X" % (sum(frame) % 256)
    write(T, "raw_%d" % k, struct.pack("<B", 0) + frame[1:])
    write(T, "raw_lax_%d" % k, struct.pack("<B", 8) + frame[1:])
write(T, "composed_read_r100", struct.pack("<BBhBB", 1, PREFIXES.index("R"), 100, 3, 1))
write(T, "composed_write_d10", struct.pack("<BBhBB", 5, PREFIXES.index("D"), 10, 1, 1) + b"\x34\x12\xff\x00")
write(T, "composed_read_bits", struct.pack("<BBhBB", 1, PREFIXES.index("X"), 3, 19, 1))
write(T, "composed_mixed", struct.pack("<BBB", 3, 1, 2) + struct.pack("<BhB", PREFIXES.index("R"), 100, 2)
      + struct.pack("<BhB", PREFIXES.index("DRC"), 200, 1))

T = "fuzz_sim_stream"
stream = b""
for body in REQUESTS:
    frame = b"\x02" + body.encode("latin-1")
    stream += frame + b"%02X" % (sum(frame) % 256) + b"\x03"
write(T, "requests", b"\x07" + stream)
write(T, "noise_between", b"\x11" + stream.replace(b"\x03", b"\x03noise\xff"))
write(T, "unterminated", b"\x23" + b"\x02" + b"0146" * 40 + stream)

T = "fuzz_set_payload"
TAGS = ["flag", "word", "signed", "scaled", "long", "ulong", "real", "realscaled", "bcd", "bcdlong", "text",
        "outputs", "readonly"]
for k, payload in enumerate([b"1", b"65535", b"-32768", b"-5.3", b"-2147483648", b"0xFFFFFFFF", b"3.4028235e38",
                             b"nan", b"9999", b"99999999", b"'ab cd'", b'{"value": 4660}', b'{"value": true}']):
    write(T, TAGS[k], struct.pack("<B", k) + payload)
write(T, "json_text", struct.pack("<B", TAGS.index("text")) + b'{"value": "recipe"}')
write(T, "inf", struct.pack("<B", TAGS.index("real")) + b"-inf")
TAGS += ["huge", "uhuge", "double", "swapped", "array", "half"]
for name, payload in [("huge", b"-9223372036854775808"), ("uhuge", b"18446744073709551615"), ("double", b"1e300"),
                      ("swapped", b"1.5"), ("array", b"[1, -2, 3]"), ("array", b'{"value": [4, 5, "6"]}'),
                      ("half", b"5")]:
    write(T, name + "_" + str(len(payload)), struct.pack("<B", TAGS.index(name)) + payload)

T = "fuzz_tag_map"
write(T, "readme_example", b"""groups:
  fast: 250
  slow: 5000
links:
  - name: line1
    tcp: 127.0.0.1:5020
    timeout_ms: 300
    retries: 1
    delay_ms: 0
    stations:
      - station: 1
        name: boiler
        max_points: 64
        tags:
          - {name: temperature, address: DRC200, type: float32, unit: "C", group: fast}
          - {name: level, address: R100, type: int16, scale: 0.1, offset: -5, unit: "%"}
          - {name: runtime, address: R110, type: uint32, word_order: high-first, group: slow}
          - {name: burner_on, address: Y5, type: bool, access: read-write}
          - {name: alarm, address: R120.3, type: bool}
          - {name: recipe, address: R300, type: string, length: 8, byte_order: low-first}
          - {name: setpoint, address: D10, type: bcd16, access: read-write, deadband: 1}
          - {name: speed, address: WY0, type: uint16, sim: {ramp: {from: 0, to: 100, period_ms: 1000}}}
          - {name: count, address: DRC300, type: bcd32, sim: {counter: {step: 1, period_ms: 100}}}
mqtt:
  url: tcp://127.0.0.1:1883
""")
write(T, "serial_two_stations", b"""links:
  - name: bus
    serial: /dev/ttyUSB0
    baud: 9600
    data_bits: 7
    parity: even
    stop_bits: 1
    stations:
      - station: 2
        name: a
        max_points: 2
        tags:
          - {name: x0, address: X0, type: bool}
          - {name: x1, address: X1, type: bool}
          - {name: wx, address: WX16, type: int16}
          - {name: r, address: R5, type: int32}
      - station: 3
        name: b
        tags:
          - {name: d, address: D7, type: float32, scale: 2, offset: 1, access: read-write}
""")

# The maps and tag lines of the tag map reader's own tests, each taken or refused there for a reason.
def cpp_literals(text):
    """The string literals of C++ source, adjacent ones joined, escapes decoded, as bytes."""
    out, pieces, at = [], [], 0
    token = re.compile(rb'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"|(\s+)|(.)', re.S)
    for m in token.finditer(text):
        if m.group(1) is not None:
            pieces.append(m.group(1))
        elif m.group(2) is not None:
            pieces.append(re.sub(rb'\\(x[0-9a-fA-F]{2}|.)', lambda e: {b"n": b"\n", b"t": b"\t"}.get(
                e.group(1), bytes([int(e.group(1)[1:], 16)]) if e.group(1)[:1] == b"x" else e.group(1)), m.group(2)))
        elif m.group(3) is None and pieces:
            out.append(b"".join(pieces))
            pieces = []
    return out


def around_tag(tag):
    return (b"links:\n  - name: line1\n    tcp: 127.0.0.1:5020\n    stations:\n      - station: 1\n"
            b"        name: boiler\n        tags:\n          - " + tag + b"\n")


with open(os.path.join(HERE, "..", "tests", "tags", "tag_map_test.cpp"), "rb") as f:
    seen = set()
    for literal in cpp_literals(f.read()):
        if b"links:" in literal:
            seed = literal
        elif literal.startswith((b"{", b"&")) and b"address" in literal:
            seed = around_tag(literal)
        else:
            continue
        if seed not in seen:
            seen.add(seed)
            write(T, "test_%02d" % len(seen), seed)

# Found by the fuzzer: yaml-cpp's parser never gets past a ',' outside [ ] and { }, and its LoadAll
# took gigabytes in seconds.
write(T, "comma_outside_a_flow", b",")
write(T, "comma_after_a_flow_mapping", b"{links: []}\n, ikspsnam:e+")

# Found by the fuzzer: a mapping that names itself three times over, as a kept section, took 20 s
# (every path cut by depth went uncounted, each with an error of its own).
write(T, "a_mapping_that_names_itself_three_times", b'&t {<\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x86\x0e\x0e\x0e\x0e\x0e%\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e<: *t, mqtt: *t, \x0e<\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x86\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x86\x0e\x0e\x0e\x0e\x0e%\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e<: *t, mqtt: *t, \x0e<: *t, mqtt: *t, namint32}\n')

T = "fuzz_register_file"
# Found by the fuzzer: a carriage return inside a line was taken out of "1\r5", making station 15.
write(T, "carriage_return_inside_a_line", b"1\r5 X3 1")
write(T, "lines", b"# a comment\n1 R100 1 2 3 0xFFFF\n1 WX0016 0x1234\n2 DRC200 -1 4660\n255 X3 1 0 1\n\n3 R00100 42 # note\n")

T = "fuzz_option_values"
for k, text in enumerate([b"0-3,7\0" b"4\0" b"0x1234", b"1,3,200\0" b"2\0" b"-1", b"even\0" b"1\0" b"65535",
                          b"1.5\0" b"255\0" b"0", b"0.5", b"R100:2\0" b"1\0" b"42", b"DRC200\0" b"1\0" b"0xABCD1234",
                          b"X3:20\0" b"20\0" b"1", b"WX0016\0" b"2\0" b"0xFFFF"]):
    write(T, "value_%d" % k, text)

T = "fuzz_command_lines"
for k, args in enumerate([["--tcp", "127.0.0.1:5020", "read", "R100", "4"],
                          ["--tcp", "127.0.0.1:5020", "--station", "3", "write", "R100", "1", "2", "--verify"],
                          ["--tcp", "127.0.0.1:5020", "--json", "--interval", "100", "--repeat", "3", "read", "DRC200"],
                          ["--tcp", "127.0.0.1:5020", "scan", "--stations", "0-3,7", "--timeout", "50"],
                          ["--offline", "mixed", "R100:2", "X3:5", "--retries", "2"],
                          ["--tcp", "127.0.0.1:5020", "--type", "float32", "--word-order", "high-first", "read", "R10"]]):
    write(T, "krelt_%d" % k, b"\x00" + "\0".join(args).encode())
for k, args in enumerate([["--tcp", "127.0.0.1:5020", "--stations", "1,3,200", "--fault", "bad-sum",
                           "--fault-rate", "0.2", "--seed", "7", "--trace"],
                          ["--serial", "ptyA", "--baud", "9600", "--parity", "even", "--pace", "9600"],
                          ["--tcp", "127.0.0.1:0", "--capture", "c.pcap", "--capture-size", "0.5"]]):
    write(T, "sim_%d" % k, b"\x01" + "\0".join(args).encode())

# Found by the fuzzer: a register file's name with a line break was echoed raw, making the error two lines.
write(T, "register_file_name_with_a_line_break", b"\x00--tcp\x00" b"12U:5020\x00write\x00--from\x00" b"127.0\n")
# krelt's command lines in its own tests; what the test works out at run time (a peer's address,
# a file) stands as a plain value.
seen = set()
for path in sorted(os.listdir(os.path.join(HERE, "..", "tests", "cli"))):
    if not path.endswith(".cpp"):
        continue
    with open(os.path.join(HERE, "..", "tests", "cli", path), "rb") as f:
        source = f.read()
    for call in re.finditer(rb'(?:run_krelt|\.start)\(\s*\{(.*?)\}\s*[\),]', source, re.S):
        args = []
        for item in re.split(rb',(?=(?:[^"]*"[^"]*")*[^"]*$)', call.group(1)):
            item = item.strip()
            literal = re.fullmatch(rb'"((?:[^"\\]|\\.)*)"', item)
            args.append(literal.group(1).replace(b'\\"', b'"') if literal else b"127.0.0.1:5020")
        line = b"\x00" + b"\0".join(args)
        if len(args) > 1 and line not in seen:
            seen.add(line)
            write(T, "test_%03d" % len(seen), line)

T = "fuzz_capture_cutter"
exchange = b"\x02" + b"014604R0010074" + b"\x03" + b"\x02" + b"0146" + b"0" + b"000100020003FFFF" + b"5B" + b"\x03"
write(T, "exchange", b"\x05" + exchange * 3)
write(T, "noise_and_tails", b"\x2a" + b"xx\x03" + exchange + b"junk\x02" + b"0146" + b"\x03\x03")
