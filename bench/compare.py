#!/usr/bin/env python3
"""Whole-run comparison: kelbo2wav against the I/O floor, sox and ffmpeg.

Times, in one run and side by side, the extraction of all seven tracks by
kelbo2wav and by the I/O floor (bench/io_floor: the same files from the same
plan, written by splice(2) into fallocate'd O_TMPFILE files, one thread per
track, no fade arithmetic) for each setting, both writing fresh files and
replacing the files of an earlier run, on all cores and pinned to two
(`taskset -c 0,1`). Prints the medians and the tool/floor ratios, the peak
resident memory of kelbo2wav with --jobs=1 and with its default workers, and
sox and ffmpeg as peers.

  python3 bench/compare.py [--runs N] [--long-runs N] [--rss-runs N]
                           [--peer-runs N] [--no-peers] [--all-curves]
                           [--workdir DIR] [--write-docs]

It builds the release preset, writes a synthetic archive into the work
directory, and installs sox, ffmpeg and GNU time from Debian when they are
missing. --write-docs also rewrites docs/benchmarks.md and docs/benchmarks.svg.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
KELBO = os.path.join(BUILD, "kelbo2wav")
FLOOR = os.path.join(BUILD, "bench", "io_floor")
# The archive and the outputs are 16-bit stereo: 4 bytes per frame.
BYTES_PER_FRAME = 4
FRAMES_PER_SECOND = 44100

# (label, arguments): the settings the issue measured.
SETTINGS = [
    ("defaults", []),
    ("1 F30 p0", ["1", "F30", "p0"]),
    ("1 F30 p1", ["1", "F30", "p1"]),
    ("10 f10 p3", ["10", "f10", "p3"]),
]
# With --all-curves: the other two curves at `1 F30`, after `1 F30 p1`.
MORE_CURVES = [
    ("1 F30 p2", ["1", "F30", "p2"]),
    ("1 F30 p3", ["1", "F30", "p3"]),
]
# Settings whose run writes more than this (`10 f10 p3`: 1.47 GB) get
# --long-runs timed runs instead of --runs: each replacing run sends all of it
# to the disk, which keeps the default invocation within a few minutes.
LONG_RUN_BYTES = 1 << 30
MODES = ("fresh", "replacing")
TWO_CORES = ["taskset", "-c", "0,1"]
# The target: kelbo2wav at most this many times the floor's time.
TARGET_RATIO = 1.5
# Peak RSS targets, MiB: 2.5 with --jobs=1; with more workers, 2.5 plus 1 per worker.
RSS_TARGET_MIB = 2.5
RSS_PER_WORKER_MIB = 1.0
# The closest curve each peer has to the tool's curves, by the names --list --json gives.
SOX_CURVE = {"exponential": "l", "linear": "t", "mixed": "l", "raised_cosine": "h"}
FFMPEG_CURVE = {"exponential": "exp", "linear": "tri", "mixed": "exp", "raised_cosine": "hsin"}
TOOL, FLOOR_NAME = "kelbo2wav", "I/O floor"


def planned_tracks(arguments, archive):
    """The tool's own plan for these settings: per track the output file,
    the archive spans in output order, the frame counts and the fade."""
    listing = subprocess.run([KELBO, "--list", "--json", f"--archive={archive}"] + arguments,
                             capture_output=True, text=True, check=True).stdout
    return json.loads(listing)["tracks"]


def raw_frames(span):
    """A span as (first archive frame, frame count)."""
    return span["from_byte"] // BYTES_PER_FRAME, \
        (span["to_byte"] - span["from_byte"]) // BYTES_PER_FRAME


def sox_commands(tracks, archive):
    raw = ["-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", "-L"]
    commands = []
    for track in tracks:
        inputs = []
        for span in track["spans"]:
            start, frames = raw_frames(span)
            inner = " ".join(raw) + f" {archive} -t raw - trim {start}s {frames}s"
            inputs += raw + [f"|sox {inner}"]
        fade = track["fade"]
        effects = []
        if fade["frames"]:
            effects = ["fade", SOX_CURVE[fade["curve"]], "0", f"{track['total_frames']}s",
                       f"{fade['frames']}s"]
        commands.append(["sox"] + inputs + [track["file"]] + effects)
    return commands


def ffmpeg_commands(tracks, archive):
    commands = []
    for track in tracks:
        inputs = []
        for span in track["spans"]:
            start, frames = raw_frames(span)
            inputs += ["-f", "s16le", "-ar", "44100", "-ac", "2",
                       "-ss", f"{start / FRAMES_PER_SECOND:.6f}",
                       "-t", f"{frames / FRAMES_PER_SECOND:.6f}", "-i", archive]
        count = len(track["spans"])
        graph = "".join(f"[{i}]" for i in range(count)) + f"concat=n={count}:v=0:a=1"
        fade = track["fade"]
        if fade["frames"]:
            start = (track["total_frames"] - fade["frames"]) / FRAMES_PER_SECOND
            graph += (f",afade=t=out:st={start:.6f}:d={fade['frames'] / FRAMES_PER_SECOND:.6f}"
                      f":curve={FFMPEG_CURVE[fade['curve']]}")
        commands.append(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + inputs +
                        ["-filter_complex", graph, "-c:a", "pcm_s16le", track["file"]])
    return commands


def clear_outputs(directory):
    for name in os.listdir(directory):
        if name.startswith(("vesk_", ".vesk_")):
            os.remove(os.path.join(directory, name))


def timed_run(commands, directory, fresh, prefix=(), rss=False):
    """Wall seconds of the commands, all started at once in `directory` and
    waited for, and with `rss` their largest peak resident memory in KiB
    (else 0). kelbo2wav and the floor are one command; a peer is one command
    per track, run side by side as kelbo2wav runs a worker per track.

    Fresh: the outputs of earlier runs are deleted first; otherwise they stay
    and the run replaces them. Either way the dirty pages of earlier runs are
    written out before the clock starts (os.sync), so that a run does not pay
    for the one before it, as on a machine that has been idle for a while.

    The peak is wait4's ru_maxrss of each command as GNU time reports it,
    which adds its own start to the wall time (a millisecond or so). A child
    started straight from Python would report Python's pages: the kernel keeps
    the larger of the peaks before and after exec."""
    if fresh:
        clear_outputs(directory)
    os.sync()
    reports = [os.path.join(directory, f"time.{i}.out") for i in range(len(commands))]
    start = time.perf_counter()
    processes = [subprocess.Popen((["/usr/bin/time", "-f", "%M", "-o", report] if rss else []) +
                                  list(prefix) + command, cwd=directory,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                 for command, report in zip(commands, reports)]
    errors = [process.communicate()[1] for process in processes]
    wall = time.perf_counter() - start
    for process, error in zip(processes, errors):
        if process.returncode != 0:
            sys.exit(f"failed ({process.returncode}): {' '.join(process.args)}\n{error}")
    peak = 0
    if rss:
        for report in reports:
            peak = max(peak, int(open(report).read().split()[-1]))
            os.remove(report)
    return wall, peak


def ensure_prerequisites(peers):
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.check_call(["cmake", "--preset", "release"], cwd=ROOT,
                              stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", "--preset", "release"], cwd=ROOT,
                          stdout=subprocess.DEVNULL)
    if not os.path.exists(FLOOR):
        sys.exit(f"{FLOOR} was not built (it needs Linux and Google Benchmark's package)")
    wanted = [("time", "/usr/bin/time")] + ([("sox", "sox"), ("ffmpeg", "ffmpeg")] if peers else [])
    missing = [package for package, path in wanted if shutil.which(path) is None]
    if missing:
        subprocess.check_call(["apt-get", "install", "-y", "-qq"] + missing)


def machine(workdir):
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    filesystem = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,OPTIONS", "--target", workdir],
                                capture_output=True, text=True).stdout.split()
    fs_text = f"{filesystem[0]} ({filesystem[1]})" if len(filesystem) == 2 else "unknown"
    return (f"{cpu}, {os.cpu_count()} logical cores ({len(os.sched_getaffinity(0))} available), "
            f"{platform.system()} {platform.release()}; work directory on {fs_text}")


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


def measure(args, workdir, archive):
    """Every figure of the report, as plain data (see the tables)."""
    cores = sorted(os.sched_getaffinity(0))
    pins = [("all cores", [])]
    if len(cores) > 2 and {0, 1} <= set(cores):
        pins.append(("two cores", TWO_CORES))
    directories = {}
    for name in (TOOL, FLOOR_NAME, "sox", "ffmpeg"):
        directories[name] = os.path.join(workdir, name.replace("/", "").replace(" ", "_"))
        os.makedirs(directories[name], exist_ok=True)

    figures = {"pins": [label for label, _ in pins], "times": {}, "runs": {}, "rss": {},
               "peers": {}}
    started = time.perf_counter()
    for label, arguments in SETTINGS:
        tracks = planned_tracks(arguments, archive)
        programs = {TOOL: [[KELBO, f"--archive={archive}"] + arguments],
                    FLOOR_NAME: [[FLOOR, f"--archive={archive}"] + arguments]}
        for name, commands in programs.items():  # untimed: warms the page cache
            timed_run(commands, directories[name], fresh=True)
        written_bytes = sum(track["file_bytes"] for track in tracks)
        runs = args.runs if written_bytes <= LONG_RUN_BYTES else args.long_runs
        figures["runs"][label] = runs
        for pin, prefix in pins:
            for mode in MODES:
                samples = {name: [] for name in programs}
                for run in range(runs):
                    # Interleaved, alternating which goes first, so that machine
                    # noise and order effects hit both alike. A replacing run
                    # replaces that program's files of its previous run.
                    order = list(programs) if run % 2 == 0 else list(reversed(programs))
                    for name in order:
                        samples[name].append(timed_run(programs[name], directories[name],
                                                       fresh=mode == "fresh", prefix=prefix)[0])
                figures["times"][label, pin, mode] = {
                    name: statistics.median(values) for name, values in samples.items()}

        workers = min(len(cores), len(tracks))
        rss = {"workers": workers}
        for key, extra in (("jobs=1", ["--jobs=1"]), ("default", [])):
            rss[key] = max(timed_run([programs[TOOL][0] + extra], directories[TOOL], fresh=True,
                                     rss=True)[1] for _ in range(args.rss_runs))
        rss["floor"] = timed_run(programs[FLOOR_NAME], directories[FLOOR_NAME], fresh=True,
                                 rss=True)[1]
        figures["rss"][label] = rss

        if not args.no_peers:
            for name, make in (("sox", sox_commands), ("ffmpeg", ffmpeg_commands)):
                commands = make(tracks, archive)
                samples = [timed_run(commands, directories[name], fresh=True, rss=True)
                           for _ in range(args.peer_runs)]
                figures["peers"][label, name] = (statistics.median(w for w, _ in samples),
                                                 max(p for _, p in samples))
        print(f"measured {label} ({time.perf_counter() - started:.0f} s)", file=sys.stderr)
    return figures


def ms(seconds):
    return f"{seconds * 1000:.0f}"


def mib(kib):
    return f"{kib / 1024:.1f}"


def report(figures, peers):
    """The tables, in Markdown."""
    parts = []
    for pin in figures["pins"]:
        rows = ["| setting | runs | fresh: kelbo2wav (ms) | I/O floor (ms) | ratio "
                "| replacing: kelbo2wav (ms) | I/O floor (ms) | ratio |",
                "|---|---:|---:|---:|---:|---:|---:|---:|"]
        met = 0
        for label, _ in SETTINGS:
            cells = [label, str(figures["runs"][label])]
            for mode in MODES:
                row = figures["times"][label, pin, mode]
                ratio = row[TOOL] / row[FLOOR_NAME]
                met += ratio <= TARGET_RATIO
                cells += [ms(row[TOOL]), ms(row[FLOOR_NAME]), f"{ratio:.2f}"]
            rows.append("| " + " | ".join(cells) + " |")
        parts.append(f"Median wall time, {pin}"
                     f"{' (`taskset -c 0,1`)' if pin == 'two cores' else ''}, "
                     "kelbo2wav with its default workers:\n\n" + "\n".join(rows) +
                     f"\n\nWithin the target (a ratio of at most {TARGET_RATIO}): {met} of "
                     f"{2 * len(SETTINGS)}.")

    rows = ["| setting | kelbo2wav `--jobs=1` (MiB) | target | kelbo2wav, default workers (MiB) "
            "| target | I/O floor (MiB) |",
            "|---|---:|---:|---:|---:|---:|"]
    for label, _ in SETTINGS:
        rss = figures["rss"][label]
        target = RSS_TARGET_MIB + RSS_PER_WORKER_MIB * rss["workers"]
        rows.append(f"| {label} | {mib(rss['jobs=1'])} | {RSS_TARGET_MIB} | "
                    f"{mib(rss['default'])} ({rss['workers']} workers) | {target:.1f} | "
                    f"{mib(rss['floor'])} |")
    parts.append("Peak resident memory (wait4's `ru_maxrss`, through GNU time), fresh, all "
                 "cores:\n\n" + "\n".join(rows))

    if peers:
        rows = ["| setting | kelbo2wav (ms) | I/O floor (ms) | sox (ms) | sox peak (MiB) "
                "| ffmpeg (ms) | ffmpeg peak (MiB) | sox / kelbo2wav | ffmpeg / kelbo2wav |",
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for label, _ in SETTINGS:
            row = figures["times"][label, "all cores", "fresh"]
            sox, sox_peak = figures["peers"][label, "sox"]
            ffmpeg, ffmpeg_peak = figures["peers"][label, "ffmpeg"]
            rows.append(f"| {label} | {ms(row[TOOL])} | {ms(row[FLOOR_NAME])} | {ms(sox)} | "
                        f"{mib(sox_peak)} | {ms(ffmpeg)} | {mib(ffmpeg_peak)} | "
                        f"{sox / row[TOOL]:.1f} | {ffmpeg / row[TOOL]:.1f} |")
        parts.append("Peers, fresh, all cores (kelbo2wav and the floor from the first "
                     "table):\n\n" + "\n".join(rows))
    return "\n\n".join(parts)


def chart_results(figures, peers):
    """The fresh, all-cores medians in the form the chart takes:
    {setting: {program: (wall seconds, peak KiB)}}, and the program names."""
    names = [TOOL, FLOOR_NAME] + (["sox", "ffmpeg"] if peers else [])
    results = {}
    for label, _ in SETTINGS:
        row = figures["times"][label, "all cores", "fresh"]
        rss = figures["rss"][label]
        results[label] = {TOOL: (row[TOOL], rss["default"]),
                          FLOOR_NAME: (row[FLOOR_NAME], rss["floor"])}
        if peers:
            for name in ("sox", "ffmpeg"):
                results[label][name] = figures["peers"][label, name]
    return results, names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs of kelbo2wav and the floor per setting, mode and pinning")
    parser.add_argument("--long-runs", type=int, default=3,
                        help="the same for settings that write more than 1 GiB")
    parser.add_argument("--rss-runs", type=int, default=3,
                        help="runs per setting for kelbo2wav's peak RSS (the largest counts)")
    parser.add_argument("--peer-runs", type=int, default=1, help="timed runs of sox and ffmpeg")
    parser.add_argument("--no-peers", action="store_true", help="leave out sox and ffmpeg")
    parser.add_argument("--all-curves", action="store_true",
                        help="also measure `1 F30 p2` and `1 F30 p3`")
    parser.add_argument("--workdir", help="directory for the archive and outputs")
    parser.add_argument("--write-docs", action="store_true",
                        help="rewrite docs/benchmarks.md and docs/benchmarks.svg")
    args = parser.parse_args()
    if min(args.runs, args.long_runs, args.rss_runs, args.peer_runs) < 1:
        parser.error("every count of runs must be at least 1")
    peers = not args.no_peers
    if args.all_curves:
        SETTINGS[3:3] = MORE_CURVES  # the chart and the tables read SETTINGS

    ensure_prerequisites(peers)
    workdir = os.path.abspath(args.workdir or tempfile.mkdtemp(prefix="kelbo2wav-bench-"))
    os.makedirs(workdir, exist_ok=True)
    archive = os.path.join(workdir, "kelbo.dat")
    if not os.path.exists(archive):
        subprocess.check_call([os.path.join(BUILD, "make_demo_archive"), archive],
                              stdout=subprocess.DEVNULL)

    started = time.perf_counter()
    measured_commit = commit()
    figures = measure(args, workdir, archive)
    tables = report(figures, peers)
    print(tables)
    print(f"\nmeasured in {time.perf_counter() - started:.0f} s", file=sys.stderr)

    if args.write_docs:
        write_docs(tables, figures, peers, args, workdir, measured_commit)
    if not args.workdir:
        shutil.rmtree(workdir)


def commit():
    """The commit measured, marked when the tree has changes (other than the
    two pages this script writes)."""
    head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT,
                          capture_output=True, text=True).stdout.strip() or "unknown"
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no", "--", ".",
                            ":!docs/benchmarks.md", ":!docs/benchmarks.svg"], cwd=ROOT,
                           capture_output=True, text=True).stdout.strip()
    return head + (" with uncommitted changes" if dirty else "")


def kept_section(path, heading):
    """The body of section `heading` in the Markdown file at `path`, up to the
    next heading of its level, or "" when there is none: the sections this
    script does not measure survive --write-docs."""
    try:
        lines = open(path).read().split("\n")
    except OSError:
        return ""
    if heading not in lines:
        return ""
    body = []
    for line in lines[lines.index(heading) + 1:]:
        if line.startswith("## "):
            break
        body.append(line)
    return "\n".join(body).strip("\n")


def write_docs(tables, figures, peers, args, workdir, measured_commit):
    versions = "not measured (`--no-peers`)"
    if peers:
        found = []
        for tool, flag in (("sox", "--version"), ("ffmpeg", "-version")):
            out = subprocess.run([tool, flag], capture_output=True, text=True).stdout
            found.append(" ".join(out.splitlines()[0].split()[:3]) if out else tool)
        versions = "; ".join(found)
    micro = subprocess.run([os.path.join(BUILD, "bench", "fade_bench"),
                            "--benchmark_min_time=0.2", "--benchmark_color=false"],
                           capture_output=True, text=True, check=True).stdout
    results, names = chart_results(figures, peers)
    with open(os.path.join(ROOT, "docs", "benchmarks.svg"), "w") as f:
        f.write(svg_chart(results, names))
    page = os.path.join(ROOT, "docs", "benchmarks.md")
    flac = kept_section(page, "## FLAC")
    with open(page, "w") as f:
        f.write(BENCHMARKS_MD.format(
            date=datetime.date.today().isoformat(), commit=measured_commit,
            machine=machine(workdir),
            versions=versions, runs=args.runs, long_runs=args.long_runs,
            rss_runs=args.rss_runs, tables=tables,
            peer_runs="one timed run" if args.peer_runs == 1 else f"{args.peer_runs} timed runs",
            flac=f"\n{flac}\n" if flac else "", micro=micro.rstrip()))


BENCHMARKS_MD = """# Benchmarks

## Whole runs: kelbo2wav against the I/O floor

Measured by `python3 bench/compare.py --write-docs`:

- date: {date}; commit {commit};
- machine: {machine};
- peers: {versions}.

All seven tracks from the synthetic full-size archive (`make_demo_archive`),
page cache warm. For each setting, one untimed run of each program, then
{runs} timed runs of kelbo2wav and the floor ({long_runs} for a setting that
writes more than 1 GiB), interleaved, for each of:

- **fresh**: the outputs of the previous run are deleted first;
- **replacing**: they are left in place, so each run replaces them (on ext4
  with `auto_da_alloc`, renaming a file over another starts writing it out);
- **all cores**, and **two cores** (`taskset -c 0,1`; kelbo2wav then runs two
  workers, the floor still one thread per track).

Before every timed run the dirty pages of earlier runs are written out
(`sync`, not timed), so that no run pays for the one before it. The figures
are medians; the ratio is kelbo2wav's median over the floor's. The target: a
ratio of at most 1.5 in every row, fresh and replacing, with the default
workers. sox and ffmpeg: {peer_runs} per setting, fresh, all cores.

What is compared:

- **kelbo2wav**: `build/release/kelbo2wav --archive=kelbo.dat ARGS`.
- **I/O floor**: `build/release/bench/io_floor --archive=kelbo.dat ARGS`
  (`bench/io_floor.cpp`): the same files, the same size and layout, from the
  tool's own track plan, written with no fade arithmetic (faded spans are
  copied unscaled) and no checks: one thread per track, an `O_TMPFILE` file
  in the output directory with its size reserved by
  `fallocate(FALLOC_FL_KEEP_SIZE)`, the header, every span moved by
  `splice(2)` from the archive through a 1 MiB pipe, the sampler chunk where
  the plan has one, then `linkat` to a temporary name and `rename` over
  `vesk_NN.wav`.
- **sox**: per track, one `sox` whose inputs are `|sox ... kelbo.dat -t raw -
  trim START LENGTH` pipes, one per span of the tool's plan (`kelbo2wav
  --list --json`), concatenated, with `fade` over the end (curve `l` for
  patterns 0 and 2, `t` for 1, `h` for 3); the seven run side by side.
- **ffmpeg**: per track, one `ffmpeg` with one raw input (`-f s16le -ss -t`)
  per span, `concat` and `afade` (curve `exp` for patterns 0 and 2, `tri` for
  1, `hsin` for 3); the seven run side by side.

sox and ffmpeg fade with their own curves, so their files differ from
kelbo2wav's in the faded span; the figures compare the work, not the bytes.
The peak resident memory is the largest of {rss_runs} fresh runs on all cores.
Its targets: at most 2.5 MiB with `--jobs=1`, and 2.5 MiB plus 1 MiB per
worker with more (the kernel's pipe buffers are not the process's memory).

![median wall time per program and setting, fresh, all cores](benchmarks.svg)

{tables}

To reproduce: `python3 bench/compare.py` (add `--write-docs` to rewrite this
page and the chart, `--no-peers` to leave out sox and ffmpeg, `--all-curves`
to add `1 F30 p2` and `1 F30 p3`, `--runs N` for more runs). It configures
and builds the release preset, writes the archive into a temporary directory
(or `--workdir DIR`, where it is kept between invocations) and installs sox,
ffmpeg and GNU time from Debian when they are missing. It takes about three
minutes; the FLAC section below is kept as it stands.

## FLAC
{flac}
## Microbenchmarks

`build/release/bench/fade_bench` (Google Benchmark), from the same run: one
gain per curve 0 to 3 (`ReferenceGain`: the extended-precision definition;
`ApproximateGain`: the fast double-precision approximation), scaling one
second of audio, the 16th of a 30-second fade (`scale_frames_reference` and
the fast `scale_frames`, which gives the same bytes), and copying one
second-long chunk from file to file.

```
{micro}
```
"""

if __name__ == "__main__":
    main()
