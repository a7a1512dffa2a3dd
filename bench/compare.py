#!/usr/bin/env python3
"""Whole-run comparison: kelbo2wav against the copy limit, sox and ffmpeg.

Times, in one run and side by side, the extraction of all seven tracks with
each tool for a few settings, and prints the median wall time and peak
resident memory per tool with the ratios to kelbo2wav and to the copy limit.

  python3 bench/compare.py [--runs N] [--workdir DIR] [--write-docs]

It builds the release preset if needed, writes a synthetic archive into the
work directory, and installs sox and ffmpeg from Debian when they are missing.
--write-docs also rewrites docs/benchmarks.md and docs/benchmarks.svg.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
BYTES_PER_FRAME = 4
FRAMES_PER_SECOND = 44100

# (label, kelbo2wav arguments, repeat, fade seconds, pattern)
SETTINGS = [
    ("defaults", [], 2, 0, 0),
    ("1 F30 p0", ["1", "F30", "p0"], 1, -30, 0),
    ("1 F30 p1", ["1", "F30", "p1"], 1, -30, 1),
    ("1 F30 p2", ["1", "F30", "p2"], 1, -30, 2),
    ("1 F30 p3", ["1", "F30", "p3"], 1, -30, 3),
    ("10 f10 p3", ["10", "f10", "p3"], 10, 10, 3),
]
# The closest curve each tool has to the tool's patterns 0 to 3.
SOX_CURVE = {0: "l", 1: "t", 2: "l", 3: "h"}
FFMPEG_CURVE = {0: "exp", 1: "tri", 2: "exp", 3: "hsin"}


def track_table():
    """The stored track table (offset, relative loop, relative end) in track order,
    read from the source so that it cannot drift from the tool."""
    header = open(os.path.join(ROOT, "src", "extract", "track_table.h")).read()
    body = header[header.index("k_stored_track_table"):]
    body = body[: body.index("}};")]
    rows = re.findall(r"\{([\d',\s]+)\}", body)
    table = []
    for row in rows:
        offset, loop, end = (int(v.replace("'", "")) for v in row.split(","))
        table.append((offset, offset + loop, offset + end))
    assert len(table) == 7, table
    return table


def segments(track, repeat, fade):
    """Archive frame ranges [start, end) of one output, and the fade length in frames."""
    offset, loop, end = (v // BYTES_PER_FRAME for v in track)
    fade_frames = abs(fade) * FRAMES_PER_SECOND
    spans = [(offset, end)] + [(loop, end)] * (repeat - 1)
    if fade < 0:
        spans.append((loop, loop + fade_frames))
    return spans, fade_frames


def sox_commands(repeat, fade, pattern):
    raw = ["-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", "-L"]
    commands = []
    for index, track in enumerate(track_table()):
        spans, fade_frames = segments(track, repeat, fade)
        inputs = []
        for start, stop in spans:
            inner = " ".join(raw) + f" kelbo.dat -t raw - trim {start}s {stop - start}s"
            inputs += raw + [f"|sox {inner}"]
        total = sum(stop - start for start, stop in spans)
        effects = []
        if fade_frames:
            effects = ["fade", SOX_CURVE[pattern], "0", f"{total}s", f"{fade_frames}s"]
        commands.append(["sox"] + inputs + [f"vesk_{index + 1:02d}.wav"] + effects)
    return commands


def ffmpeg_commands(repeat, fade, pattern):
    commands = []
    for index, track in enumerate(track_table()):
        spans, fade_frames = segments(track, repeat, fade)
        inputs = []
        for start, stop in spans:
            inputs += ["-f", "s16le", "-ar", "44100", "-ac", "2",
                       "-ss", f"{start / FRAMES_PER_SECOND:.6f}",
                       "-t", f"{(stop - start) / FRAMES_PER_SECOND:.6f}", "-i", "kelbo.dat"]
        total = sum(stop - start for start, stop in spans)
        graph = "".join(f"[{i}]" for i in range(len(spans))) + f"concat=n={len(spans)}:v=0:a=1"
        if fade_frames:
            start = (total - fade_frames) / FRAMES_PER_SECOND
            graph += (f",afade=t=out:st={start:.6f}:d={fade_frames / FRAMES_PER_SECOND:.6f}"
                      f":curve={FFMPEG_CURVE[pattern]}")
        commands.append(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + inputs +
                        ["-filter_complex", graph, "-c:a", "pcm_s16le",
                         f"vesk_{index + 1:02d}.wav"])
    return commands


def tools():
    kelbo = os.path.join(BUILD, "kelbo2wav")
    copy = os.path.join(BUILD, "bench", "copy_limit")
    return {
        "kelbo2wav": lambda s: [[kelbo] + s[1]],
        "copy limit": lambda s: [[copy, str(s[2]), str(s[3])]],
        "sox": lambda s: sox_commands(*s[2:]),
        "ffmpeg": lambda s: ffmpeg_commands(*s[2:]),
    }


def run_once(commands, workdir):
    """Wall time of the commands run one after another, and the largest peak RSS (KiB).

    Each command runs under GNU time, whose report is the command's own peak: a
    child forked straight from this Python process would count Python's pages."""
    wall = 0.0
    peak = 0
    report = os.path.join(workdir, "time.out")
    for command in commands:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                                cwd=workdir, stdout=subprocess.DEVNULL)
        wall += time.perf_counter() - start
        if result.returncode != 0:
            sys.exit(f"failed: {' '.join(command)}")
        peak = max(peak, int(open(report).read().split()[-1]))
    for name in os.listdir(workdir):
        if name.startswith("vesk_") or name == "time.out":
            os.remove(os.path.join(workdir, name))
    return wall, peak


def ensure_prerequisites():
    if not os.path.exists(os.path.join(BUILD, "bench", "copy_limit")):
        subprocess.check_call(["cmake", "--preset", "release"], cwd=ROOT)
    subprocess.check_call(["cmake", "--build", "--preset", "release"], cwd=ROOT,
                          stdout=subprocess.DEVNULL)
    missing = [package for package, path in (("sox", "sox"), ("ffmpeg", "ffmpeg"),
                                               ("time", "/usr/bin/time"))
               if shutil.which(path) is None]
    if missing:
        subprocess.check_call(["apt-get", "install", "-y", "-qq"] + missing)


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} logical cores, {platform.system()} {platform.release()}"


def svg_chart(results, names):
    """Grouped bars of median wall time per setting, one colour per tool."""
    colours = ["#1f77b4", "#7f7f7f", "#ff7f0e", "#2ca02c"]
    width, height, left, bottom, top = 760, 360, 60, 50, 30
    group = (width - left - 20) / len(SETTINGS)
    bar = group / (len(names) + 1)
    longest = max(results[s[0]][n][0] for s in SETTINGS for n in names)
    scale = (height - bottom - top) / longest
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<text x="{left}" y="18">Median wall time per run, seconds (lower is better)</text>']
    for g, setting in enumerate(SETTINGS):
        x0 = left + g * group
        for i, name in enumerate(names):
            seconds = results[setting[0]][name][0]
            h = seconds * scale
            x = x0 + (i + 0.5) * bar
            y = height - bottom - h
            parts.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{bar * 0.9:.1f}" '
                         f'height="{h:.1f}" fill="{colours[i]}"/>')
            parts.append(f'<text x="{x + bar * 0.45:.1f}" y="{y - 3:.1f}" font-size="9" '
                         f'text-anchor="middle">{seconds:.2f}</text>')
        parts.append(f'<text x="{x0 + group / 2:.1f}" y="{height - bottom + 16}" '
                     f'text-anchor="middle">{setting[0]}</text>')
    for i, name in enumerate(names):
        x = left + i * 150
        parts.append(f'<rect x="{x}" y="{height - 22}" width="12" height="12" '
                     f'fill="{colours[i]}"/><text x="{x + 16}" y="{height - 12}">{name}</text>')
    parts.append(f'<line x1="{left - 5}" y1="{height - bottom}" x2="{width - 10}" '
                 f'y2="{height - bottom}" stroke="black"/></svg>')
    return "\n".join(parts) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="timed runs per tool and setting")
    parser.add_argument("--workdir", help="directory for the archive and outputs")
    parser.add_argument("--write-docs", action="store_true",
                        help="rewrite docs/benchmarks.md and docs/benchmarks.svg")
    args = parser.parse_args()

    ensure_prerequisites()
    workdir = args.workdir or tempfile.mkdtemp(prefix="kelbo2wav-bench-")
    os.makedirs(workdir, exist_ok=True)
    if not os.path.exists(os.path.join(workdir, "kelbo.dat")):
        subprocess.check_call([os.path.join(BUILD, "make_demo_archive"), "kelbo.dat"],
                              cwd=workdir, stdout=subprocess.DEVNULL)

    commands = tools()
    names = list(commands)
    results = {}
    for setting in SETTINGS:
        samples = {name: [] for name in names}
        for name in names:  # one untimed run each to warm the page cache
            run_once(commands[name](setting), workdir)
        for _ in range(args.runs):  # interleaved, so machine noise hits every tool alike
            for name in names:
                samples[name].append(run_once(commands[name](setting), workdir))
        results[setting[0]] = {
            name: (statistics.median(w for w, _ in s), max(m for _, m in s))
            for name, s in samples.items()
        }
        print(f"measured {setting[0]}", file=sys.stderr)

    lines = ["| setting | tool | median wall (s) | peak RSS (MiB) | vs kelbo2wav | vs copy limit |",
             "|---|---|---:|---:|---:|---:|"]
    for setting in SETTINGS:
        row = results[setting[0]]
        for name in names:
            wall, peak = row[name]
            lines.append(f"| {setting[0]} | {name} | {wall:.3f} | {peak / 1024:.1f} | "
                         f"{wall / row['kelbo2wav'][0]:.2f} | {wall / row['copy limit'][0]:.2f} |")
    pattern_1 = results["1 F30 p1"]["kelbo2wav"][0]
    summary = [""] + [
        f"kelbo2wav `1 F30 p{p}` / `1 F30 p1`: "
        f"{results[f'1 F30 p{p}']['kelbo2wav'][0] / pattern_1:.2f}  "
        for p in (0, 2, 3)
    ] + [
        f"kelbo2wav defaults / copy limit: "
        f"{results['defaults']['kelbo2wav'][0] / results['defaults']['copy limit'][0]:.2f}",
    ]
    table = "\n".join(lines + summary)
    print(table)

    if args.write_docs:
        write_docs(table, results, names, args.runs)
    if not args.workdir:
        shutil.rmtree(workdir)


def write_docs(table, results, names, runs):
    versions = []
    for tool, flag in (("sox", "--version"), ("ffmpeg", "-version")):
        out = subprocess.run([tool, flag], capture_output=True, text=True).stdout
        versions.append(" ".join(out.splitlines()[0].split()[:3]) if out else tool)
    micro = subprocess.run([os.path.join(BUILD, "bench", "fade_bench"),
                            "--benchmark_min_time=0.2", "--benchmark_color=false"],
                           capture_output=True, text=True, check=True).stdout
    with open(os.path.join(ROOT, "docs", "benchmarks.svg"), "w") as f:
        f.write(svg_chart(results, names))
    with open(os.path.join(ROOT, "docs", "benchmarks.md"), "w") as f:
        f.write(BENCHMARKS_MD.format(machine=machine(), runs=runs, table=table,
                                     versions="; ".join(versions), micro=micro.rstrip()))


BENCHMARKS_MD = """# Benchmarks

Whole runs of all seven tracks on the synthetic full-size archive
(`make_demo_archive`), measured by `python3 bench/compare.py --write-docs`
in one run: {runs} timed runs per tool and setting after one warm-up run,
interleaved across tools, page cache warm, outputs written to the local disk
and removed between runs. Peak RSS is the largest of any process of the run, as GNU time reports it.

Machine: {machine}. Tools: {versions}.

![median wall time per tool and setting](benchmarks.svg)

{table}

What is compared:

- **kelbo2wav**: `build/release/kelbo2wav ARGS`.
- **copy limit**: `build/release/bench/copy_limit REPEAT FADE`, the same
  reads and writes (same ranges, one-second chunks, same header) with no fade
  arithmetic and no checks: the floor set by the I/O.
- **sox**: per track, one `sox` whose inputs are `|sox ... kelbo.dat -t raw -
  trim START LENGTH` pipes, one per intro, pass and extension, concatenated,
  with `fade` over the end (curve `l` for patterns 0 and 2, `t` for 1, `h`
  for 3).
- **ffmpeg**: per track, one `ffmpeg` with one raw input (`-f s16le -ss -t`)
  per segment, `concat` and `afade` (curve `exp` for patterns 0 and 2, `tri`
  for 1, `hsin` for 3).

sox and ffmpeg fade with their own curves, so their files differ from
kelbo2wav's in the faded span; the figures compare the work, not the bytes.

The microbenchmarks (`build/release/bench/fade_bench`, Google Benchmark),
from the same run: one gain per curve 0 to 3 (`ReferenceGain`: the
extended-precision definition; `ApproximateGain`: the fast double-precision
approximation), scaling one second of audio, the 16th of a 30-second fade
(`scale_frames_reference` and the fast `scale_frames`, which gives the same
bytes), and copying one second-long chunk from file to file.

```
{micro}
```
"""

if __name__ == "__main__":
    main()
