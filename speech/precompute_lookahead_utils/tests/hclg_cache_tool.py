#!/usr/bin/env python3
"""Writes an HCLG cache file from a JSON description.

usage: hclg_cache_tool.py DESCRIPTION.json OUTPUT [--gzip]

The description holds "subfsts" ([name, checksum, replace index] lists),
"checksum", and optional "replace", "compose" and "states" sections
(null or absent: the section's flag is 0). "replace_stream" and
"compose_stream" name files holding a section already in its stream form
(a replace state table's static data, a compose state list), copied in
as they are in place of "replace" and "compose". "magic", "trailing_magic",
"wrapper_version", "cache_version" and the sections' "version" override the
valid values; "cut" drops that many bytes from the end of the file.
"""
import gzip
import json
import struct
import sys

MAGIC = 0x460109D


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def int32s(values):
    return struct.pack("<q", len(values)) + b"".join(struct.pack("<i", v) for v in values)


def replace_section(r):
    out = struct.pack("<i", r.get("version", 1))
    out += struct.pack("<iqii", r.get("block_size", 4096), r["root_fst_id"], r["root_num_states"],
                       r.get("num_rect_prefixes", 127))
    out += int32s(r["blocks"]) + int32s(r["dense_blocks"])
    out += struct.pack("<q", len(r["prefixes"]))
    for prefix in r["prefixes"]:
        out += struct.pack("<q", len(prefix))
        for fst_id, next_state in prefix:
            out += struct.pack("<ii", fst_id, next_state)
    return out + int32s(r["offsets"])


def compose_section(c):
    out = struct.pack("<iq", c.get("version", 1), len(c["tuples"]))
    for s1, s2, sequence, weight, label in c["tuples"]:
        out += struct.pack("<iibfi", s1, s2, sequence, float(weight), label)
    return out


def states_section(states):
    out = struct.pack("<q", len(states))
    for state in states:
        out += struct.pack("<fq", float(state["final"]), len(state["arcs"]))
        for ilabel, olabel, weight, next_state in state["arcs"]:
            out += struct.pack("<iifi", ilabel, olabel, float(weight), next_state)
        out += struct.pack("<QQI", state["record1"], state["record2"], state["record3"])
    return out


def stream_file(path):
    with open(path, "rb") as f:
        return f.read()


def section(flag_value, writer):
    if flag_value is None:
        return b"\x00"
    return b"\x01" + writer(flag_value)


def encode(d):
    out = struct.pack("<Q", d.get("magic", MAGIC))
    out += struct.pack("<i", d.get("wrapper_version", 1))
    out += struct.pack("<q", len(d["subfsts"]))
    for name, checksum, index in d["subfsts"]:
        out += text(name) + text(checksum) + struct.pack("<q", index)
    out += text(d["checksum"]) + struct.pack("<i", d.get("cache_version", 1))
    if "replace_stream" in d:
        out += section(d["replace_stream"], stream_file)
    else:
        out += section(d.get("replace"), replace_section)
    if "compose_stream" in d:
        out += section(d["compose_stream"], stream_file)
    else:
        out += section(d.get("compose"), compose_section)
    out += section(d.get("states"), states_section)
    out += struct.pack("<Q", d.get("trailing_magic", MAGIC))
    cut = d.get("cut", 0)
    return out[:len(out) - cut] if cut else out


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as f:
        data = encode(json.load(f))
    opener = gzip.open if "--gzip" in argv[3:] else open
    with opener(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
