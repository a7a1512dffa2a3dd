#!/usr/bin/env python3
"""Writes cmake/hot_path.ld, the linker script that puts the code and read-only
data a WAV run uses first, together, in the Linux tool.

The kernel maps a program's file pages in 64 KiB windows around each page a
process first touches (fault-around), and every page so mapped counts in its
resident memory. Laid out as the linker lays it out by default, the code of a
WAV run (the command line, the run, the fade, the WAV sink, the bits of the
C++ runtime it calls) is scattered among the FLAC encoder and the codec
libraries, and a WAV run held ten windows of the tool's code. Gathered into
one output section ahead of .text (and the read-only data they read into one
after .rodata), it holds three or four, as the load address falls.

  python3 bench/hot_path.py [BUILD_DIR]      (default build/release)

BUILD_DIR must be a native release build, which writes kelbo2wav.map beside
the tool, linked without a list: a link with one has moved the sections it
names, and a trace of it tells nothing of where they were. So first empty
the two lists in cmake/hot_path.ld (keep its frame: SECTIONS, the two
output sections and their INSERT lines), relink the tool, run this, and
relink again. The script runs the memory table's settings of docs/benchmarks.md
(WAV, --jobs=1) under valgrind's lackey, which reports every instruction and
data address, maps the addresses through the link map to the input sections
they lie in, and writes those sections' names into the script. Run it again
after changes to the code a WAV run goes through, then rebuild and measure
(docs/benchmarks.md); a stale list costs memory, never correctness.
"""

import bisect
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "cmake", "hot_path.ld")
# The memory table's settings (bench/compare.py's SETTINGS).
SETTINGS = [[], ["1", "F30", "p0"], ["1", "F30", "p1"], ["10", "f10", "p3"]]
# valgrind loads a position-independent executable at this address (amd64).
VALGRIND_PIE_BASE = 0x108000
# The output sections whose input sections are gathered, and the name of the
# output section that gathers them.
GATHERED = {".text": ".text.hot_path", ".rodata": ".rodata.hot_path"}
# The code goes first in its segment. The data go after .rodata: before it
# would be before the alignment to the read-only segment, among the code.
GATHERED_WHERE = {".text": "BEFORE", ".rodata": "AFTER"}


def input_sections(map_path):
    """(address, size, section, file) of every allocated input section the
    link map places in .text or .rodata."""
    sections = []
    lines = open(map_path, encoding="utf-8").read().split("\n")
    start = lines.index("Linker script and memory map")
    name_alone = re.compile(r"^ (\.(?:text|rodata)\S*)\s*$")
    name_with = re.compile(r"^ (\.(?:text|rodata)\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)")
    place = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)")
    for i in range(start, len(lines)):
        found = name_with.match(lines[i])
        if found:
            name, address, size, path = found.groups()
        else:
            alone = name_alone.match(lines[i])
            placed = alone and i + 1 < len(lines) and place.match(lines[i + 1])
            if not placed:
                continue
            name = alone.group(1)
            address, size, path = placed.groups()
        if int(size, 16) and int(address, 16):
            sections.append((int(address, 16), int(size, 16), name, path))
    sections.sort()
    return sections


def touched_offsets(tool, archive, arguments):
    """The offsets in the tool's file image of every instruction and datum a
    run of it touches."""
    with tempfile.TemporaryDirectory() as folder:
        trace = subprocess.Popen(
            ["valgrind", "--tool=lackey", "--trace-mem=yes", tool, "-q", "--jobs=1",
             "--archive=" + archive, "--output-dir=" + folder] + arguments,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        offsets = set()
        for line in trace.stderr:
            if line[:2] in ("I ", " L", " S", " M"):
                address = int(line[3:].split(",", 1)[0], 16) - VALGRIND_PIE_BASE
                if 0 <= address < 1 << 32:
                    offsets.add(address & ~15)
        if trace.wait() != 0:
            sys.exit("hot_path: the traced run " + " ".join(arguments) + " failed")
    return offsets


def pattern(section, path):
    """The linker script's input section description of one input section."""
    member = re.match(r"^(.*)\((.*)\)$", path)
    if member:
        archive, name = member.groups()
        return "*%s:%s(%s)" % (os.path.basename(archive), name, section)
    return "*%s(%s)" % (os.path.basename(path), section)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
    tool = os.path.join(build, "kelbo2wav")
    map_path = os.path.join(build, "kelbo2wav.map")
    if not os.path.exists(map_path):
        sys.exit("hot_path: no %s (a native release build writes it)" % map_path)
    gathered = re.search(r"^\.text\.hot_path\s+0x[0-9a-f]+\s+0x([0-9a-f]+)",
                         open(map_path, encoding="utf-8").read(), re.M)
    if gathered and int(gathered.group(1), 16):
        sys.exit("hot_path: %s was linked with a list in cmake/hot_path.ld; empty its lists, "
                 "relink the tool and run this again" % map_path)
    sections = input_sections(map_path)
    starts = [section[0] for section in sections]
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)",
                          subprocess.run(["readelf", "-h", tool], capture_output=True, text=True,
                                         check=True).stdout).group(1), 16)
    hot = set()
    with tempfile.TemporaryDirectory() as scratch:
        archive = os.path.join(scratch, "kelbo.dat")
        subprocess.run([os.path.join(build, "make_demo_archive"), archive], check=True,
                       stdout=subprocess.DEVNULL)
        # The settings traced side by side, each on its own core.
        with concurrent.futures.ThreadPoolExecutor(len(SETTINGS)) as pool:
            traces = list(pool.map(lambda arguments: touched_offsets(tool, archive, arguments),
                                   SETTINGS))
        for offsets in traces:
            # _start runs in every run: where it is missing, valgrind put the
            # tool somewhere else and the addresses mean nothing.
            if entry & ~15 not in offsets:
                sys.exit("hot_path: the trace does not hold the entry point; is the tool at %#x?"
                         % VALGRIND_PIE_BASE)
            for offset in offsets:
                index = bisect.bisect_right(starts, offset) - 1
                if index >= 0 and offset < sections[index][0] + sections[index][1]:
                    hot.add(index)
    out = ["/* Written by bench/hot_path.py: the input sections a WAV run touches,",
           "   gathered ahead of the rest (see that script). */", "SECTIONS", "{"]
    for output, gathered in GATHERED.items():
        chosen = sorted({pattern(sections[i][2], sections[i][3]) for i in hot
                         if sections[i][2] == output or sections[i][2].startswith(output + ".")})
        out += ["  %s :" % gathered, "  {"] + ["    " + line for line in chosen] + ["  }"]
        out += ["}", "INSERT %s %s;" % (GATHERED_WHERE[output], output), "SECTIONS", "{"]
    out = out[:-2]
    with open(SCRIPT, "w", encoding="utf-8") as script:
        script.write("\n".join(out) + "\n")
    print("hot_path: %s: %d sections" % (os.path.relpath(SCRIPT, ROOT), len(hot)))


if __name__ == "__main__":
    main()
