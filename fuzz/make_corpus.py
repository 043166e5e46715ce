#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of the fuzz targets (corpus/<target>/) from the
request and reply frames of the codec's examples. Run it again after a
change of an input layout in the fuzz targets."""
import os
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
