#!/usr/bin/env python3
"""Whole-run comparison: kelbo2wav against the copy limit, sox and ffmpeg.

Times, in one run and side by side, the extraction of all seven tracks with
each tool for a few settings, and prints the median wall time and peak
resident memory per tool with the ratios to kelbo2wav and to the copy limit.

  python3 bench/compare.py [--runs N] [--workdir DIR] [--write-docs]
  python3 bench/compare.py --draw-chart | --check-chart

It builds the release preset if needed, writes a synthetic archive into the
work directory, and installs sox and ffmpeg from Debian when they are missing.
--write-docs also rewrites docs/benchmarks.md and docs/benchmarks.svg, the
chart drawn from the figures in the table it writes. --draw-chart redraws the
chart from docs/benchmarks.md alone, and --check-chart fails when
docs/benchmarks.svg is not what it would draw (a test runs it); neither
measures anything.
"""

import argparse
import math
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
BENCHMARKS_MD_PATH = os.path.join(ROOT, "docs", "benchmarks.md")
BENCHMARKS_SVG_PATH = os.path.join(ROOT, "docs", "benchmarks.svg")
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


def tick_values(smallest, largest):
    """The 1-2-5 values from the one at or below `smallest` to the one at or above `largest`."""
    steps = [m * 10.0 ** e for e in range(-3, 4) for m in (1, 2, 5)]
    low = max(v for v in steps if v <= smallest)
    high = min(v for v in steps if v >= largest)
    return [v for v in steps if low <= v <= high]


def svg_chart(results, names):
    """Grouped bars of median wall time per setting, one colour per tool, on a
    logarithmic time axis: sox's and ffmpeg's seconds and kelbo2wav's tenths of
    a second stay readable side by side."""
    colours = ["#1f77b4", "#7f7f7f", "#ff7f0e", "#2ca02c"]
    width, height, left, right, top, bottom = 760, 400, 76, 16, 40, 86
    plot_height = height - top - bottom
    group = (width - left - right) / len(SETTINGS)
    bar = group / (len(names) + 1)
    walls = [results[s[0]][n][0] for s in SETTINGS for n in names]
    ticks = tick_values(min(walls), max(walls))
    low, high = math.log10(ticks[0]), math.log10(ticks[-1])

    def y(seconds):
        return top + plot_height * (high - math.log10(seconds)) / (high - low)

    axis = y(ticks[0])
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="{left}" y="22">Median wall time of a whole run, all seven tracks '
             f'(lower is better; logarithmic scale)</text>']
    for tick in ticks:
        decade = math.isclose(math.log10(tick), round(math.log10(tick)))
        parts.append(f'<line x1="{left}" y1="{y(tick):.1f}" x2="{width - right}" '
                     f'y2="{y(tick):.1f}" stroke="{"#bbb" if decade else "#e4e4e4"}"/>')
        parts.append(f'<line x1="{left - 4}" y1="{y(tick):.1f}" x2="{left}" y2="{y(tick):.1f}" '
                     f'stroke="black"/>')
        parts.append(f'<text x="{left - 7}" y="{y(tick) + 4:.1f}" text-anchor="end">'
                     f'{tick:g}</text>')
    middle = top + plot_height / 2
    parts.append(f'<text x="{left - 46}" y="{middle:.1f}" text-anchor="middle" '
                 f'transform="rotate(-90 {left - 46} {middle:.1f})">seconds</text>')
    for g, setting in enumerate(SETTINGS):
        x0 = left + g * group
        for i, name in enumerate(names):
            seconds = results[setting[0]][name][0]
            x = x0 + (i + 0.5) * bar
            parts.append(f'<rect x="{x:.1f}" y="{y(seconds):.1f}" width="{bar * 0.9:.1f}" '
                         f'height="{axis - y(seconds):.1f}" fill="{colours[i]}"/>')
            parts.append(f'<text x="{x + bar * 0.45:.1f}" y="{y(seconds) - 3:.1f}" font-size="9" '
                         f'text-anchor="middle">{seconds:.2f}</text>')
        parts.append(f'<text x="{x0 + group / 2:.1f}" y="{axis + 18:.1f}" '
                     f'text-anchor="middle">{setting[0]}</text>')
    parts.append(f'<text x="{left + (width - left - right) / 2:.1f}" y="{axis + 36:.1f}" '
                 f'text-anchor="middle">setting (kelbo2wav arguments)</text>')
    legend_width = 130
    legend_left = left + (width - left - right - len(names) * legend_width) / 2
    parts.append(f'<rect x="{legend_left - 8:.1f}" y="{height - 30}" '
                 f'width="{len(names) * legend_width:.1f}" height="22" fill="none" stroke="#bbb"/>')
    for i, name in enumerate(names):
        x = legend_left + i * legend_width
        parts.append(f'<rect x="{x:.1f}" y="{height - 25}" width="12" height="12" '
                     f'fill="{colours[i]}"/><text x="{x + 18:.1f}" y="{height - 15}">{name}</text>')
    parts.append(f'<line x1="{left}" y1="{axis:.1f}" x2="{width - right}" y2="{axis:.1f}" '
                 f'stroke="black"/>')
    parts.append(f'<line x1="{left}" y1="{top}" x2="{left}" y2="{axis:.1f}" stroke="black"/>')
    parts.append('</svg>')
    return "\n".join(parts) + "\n"


def figures_from_docs(names):
    """The measured figures as docs/benchmarks.md's table holds them:
    {setting: {tool: (median wall seconds, peak RSS MiB)}}."""
    results = {}
    row = re.compile(r"^\| ([^|]+) \| ([^|]+) \| ([\d.]+) \| ([\d.]+) \|")
    for line in open(BENCHMARKS_MD_PATH):
        match = row.match(line)
        if match:
            setting, tool, wall, peak = match.groups()
            results.setdefault(setting, {})[tool] = (float(wall), float(peak))
    missing = [(s[0], n) for s in SETTINGS for n in names if n not in results.get(s[0], {})]
    if missing:
        sys.exit(f"{BENCHMARKS_MD_PATH} has no figures for {missing}")
    return results


def chart_from_docs():
    """The chart drawn from the figures in docs/benchmarks.md."""
    return svg_chart(figures_from_docs(list(tools())), list(tools()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="timed runs per tool and setting")
    parser.add_argument("--workdir", help="directory for the archive and outputs")
    parser.add_argument("--write-docs", action="store_true",
                        help="rewrite docs/benchmarks.md and docs/benchmarks.svg")
    parser.add_argument("--draw-chart", action="store_true",
                        help="only redraw docs/benchmarks.svg from docs/benchmarks.md")
    parser.add_argument("--check-chart", action="store_true",
                        help="only check that docs/benchmarks.svg is current")
    args = parser.parse_args()

    if args.draw_chart:
        with open(BENCHMARKS_SVG_PATH, "w") as f:
            f.write(chart_from_docs())
        return
    if args.check_chart:
        with open(BENCHMARKS_SVG_PATH) as f:
            if f.read() != chart_from_docs():
                sys.exit("docs/benchmarks.svg is out of date: run python3 bench/compare.py "
                         "--draw-chart")
        return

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
    with open(BENCHMARKS_MD_PATH, "w") as f:
        f.write(BENCHMARKS_MD.format(machine=machine(), runs=runs, table=table,
                                     versions="; ".join(versions), micro=micro.rstrip()))
    # From the table as written, so that --check-chart agrees with it.
    with open(BENCHMARKS_SVG_PATH, "w") as f:
        f.write(chart_from_docs())


BENCHMARKS_MD = """# Benchmarks

Whole runs of all seven tracks on the synthetic full-size archive
(`make_demo_archive`), measured by `python3 bench/compare.py --write-docs`
in one run: {runs} timed runs per tool and setting after one warm-up run,
interleaved across tools, page cache warm, outputs written to the local disk
and removed between runs. Peak RSS is the largest of any process of the run, as GNU time reports it.

Machine: {machine}. Tools: {versions}.

![median wall time per tool and setting, logarithmic scale](benchmarks.svg)

The chart shows the median wall times of the table below on a logarithmic
scale; a test fails when it no longer matches the table.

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
