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
  python3 bench/compare.py --draw-chart | --check-chart

It builds the release preset, writes a synthetic archive into the work
directory, and installs sox, ffmpeg and GNU time from Debian when they are
missing. --write-docs also rewrites docs/benchmarks.md and docs/benchmarks.svg,
the chart drawn from the tables the page now holds. --draw-chart redraws the
chart from docs/benchmarks.md alone, and --check-chart fails when
docs/benchmarks.svg is not what it would draw (a test runs it); neither builds
or measures anything.
"""

import argparse
import datetime
import html
import json
import math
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
BENCHMARKS_MD_PATH = os.path.join(ROOT, "docs", "benchmarks.md")
BENCHMARKS_SVG_PATH = os.path.join(ROOT, "docs", "benchmarks.svg")
# The archive and the outputs are 16-bit stereo: 4 bytes per frame.
BYTES_PER_FRAME = 4
FRAMES_PER_SECOND = 44100

# (label, arguments): the settings measured.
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


def markdown_tables(text):
    """Every table of a Markdown page as (caption, header cells, rows of cells),
    the caption being the last line of text above the table."""
    tables = []
    caption, lines = "", text.split("\n")
    index = 0
    while index < len(lines):
        line = lines[index].strip()
        if not line.startswith("|"):
            caption = line or caption
            index += 1
            continue
        block = []
        while index < len(lines) and lines[index].strip().startswith("|"):
            block.append([cell.strip() for cell in lines[index].strip().strip("|").split("|")])
            index += 1
        # block[1] is the |---|---:| line under the header.
        tables.append((caption, block[0], block[2:]))
        caption = ""
    return tables


def table_with(tables, caption_start):
    """The (header, rows) of the first table whose caption starts so, or None."""
    for caption, header, rows in tables:
        if caption.startswith(caption_start):
            return header, rows
    return None


def column(header, name, path):
    if name not in header:
        sys.exit(f"{path}: a table lacks its column `{name}`")
    return header.index(name)


def milliseconds(cell, path):
    """A table's figure in milliseconds; the chart's axis is logarithmic, so it
    must be above zero."""
    try:
        value = float(cell)
    except ValueError:
        value = 0.0
    if not value > 0:
        sys.exit(f"{path}: `{cell}` is not a time the chart can show")
    return value


def chart_figures(path):
    """What the chart shows, read from the page at `path` as report() writes it:
    the settings in table order, the program names, and per setting and program
    the median wall time of a fresh run on all cores, as (milliseconds, the
    table's text). kelbo2wav and the floor come from the all-cores table, sox
    and ffmpeg from the peers table when the page has one (not with --no-peers)."""
    try:
        tables = markdown_tables(open(path).read())
    except OSError as error:
        sys.exit(f"{path}: {error.strerror}")
    times = table_with(tables, "Median wall time, all cores")
    if times is None:
        sys.exit(f"{path}: no table of median wall times on all cores")
    header, rows = times
    fresh = column(header, f"fresh: {TOOL} (ms)", path)
    # The fresh floor's column is the one after the fresh kelbo2wav's; the
    # replacing columns repeat the name.
    if header[fresh + 1:fresh + 2] != [f"{FLOOR_NAME} (ms)"]:
        sys.exit(f"{path}: no `{FLOOR_NAME} (ms)` column after `fresh: {TOOL} (ms)`")
    settings = [row[0] for row in rows]
    names = [TOOL, FLOOR_NAME]
    medians = {row[0]: {TOOL: (milliseconds(row[fresh], path), row[fresh]),
                        FLOOR_NAME: (milliseconds(row[fresh + 1], path), row[fresh + 1])}
               for row in rows}
    peers = table_with(tables, "Peers, fresh, all cores")
    if peers is not None:
        header, rows = peers
        cells = {row[0]: row for row in rows}
        for name in ("sox", "ffmpeg"):
            index = column(header, f"{name} (ms)", path)
            for setting in settings:
                if setting not in cells:
                    sys.exit(f"{path}: the peers table has no row `{setting}`")
                cell = cells[setting][index]
                medians[setting][name] = (milliseconds(cell, path), cell)
        names += ["sox", "ffmpeg"]
    return settings, names, medians


def tick_values(smallest, largest):
    """The 1-2-5 values from the one below `smallest` (so that the shortest bar
    still shows) to the one at or above `largest`."""
    steps = [m * 10**e for e in range(0, 7) for m in (1, 2, 5)]
    low = max([v for v in steps if v < smallest] or [steps[0]])
    high = min([v for v in steps if v >= largest] or [steps[-1]])
    return [v for v in steps if low <= v <= high]


def svg_chart(settings, names, medians):
    """Grouped bars of median wall time per setting, one colour per program, on
    a logarithmic time axis: sox's seconds and kelbo2wav's tens of milliseconds
    stay readable side by side. Each bar carries the table's figure."""
    colours = {TOOL: "#1f77b4", FLOOR_NAME: "#7f7f7f", "sox": "#ff7f0e", "ffmpeg": "#2ca02c"}
    width, height, left, right, top, bottom = 760, 420, 76, 16, 56, 86
    plot_height = height - top - bottom
    group = (width - left - right) / len(settings)
    bar = group / (len(names) + 1)
    values = [medians[s][n][0] for s in settings for n in names]
    ticks = tick_values(min(values), max(values))
    low, high = math.log10(ticks[0]), math.log10(ticks[-1])

    def y(value):
        return top + plot_height * (high - math.log10(value)) / (high - low)

    axis = y(ticks[0])
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="{left}" y="20" font-size="14">Median wall time of a whole run '
             f'(all seven tracks), fresh, all cores</text>',
             f'<text x="{left}" y="38" fill="#555">lower is better; logarithmic scale; '
             f'from the tables of docs/benchmarks.md</text>']
    for tick in ticks:
        decade = tick == 10 ** round(math.log10(tick))
        parts.append(f'<line x1="{left}" y1="{y(tick):.1f}" x2="{width - right}" '
                     f'y2="{y(tick):.1f}" stroke="{"#bbb" if decade else "#e4e4e4"}"/>')
        parts.append(f'<line x1="{left - 4}" y1="{y(tick):.1f}" x2="{left}" y2="{y(tick):.1f}" '
                     f'stroke="black"/>')
        parts.append(f'<text x="{left - 7}" y="{y(tick) + 4:.1f}" text-anchor="end">'
                     f'{tick}</text>')
    middle = top + plot_height / 2
    parts.append(f'<text x="{left - 50}" y="{middle:.1f}" text-anchor="middle" '
                 f'transform="rotate(-90 {left - 50} {middle:.1f})">wall time (ms)</text>')
    for g, setting in enumerate(settings):
        x0 = left + g * group
        for i, name in enumerate(names):
            value, text = medians[setting][name]
            x = x0 + (i + 0.5) * bar
            parts.append(f'<rect x="{x:.1f}" y="{y(value):.1f}" width="{bar * 0.9:.1f}" '
                         f'height="{axis - y(value):.1f}" fill="{colours[name]}"/>')
            parts.append(f'<text x="{x + bar * 0.45:.1f}" y="{y(value) - 3:.1f}" font-size="9" '
                         f'text-anchor="middle">{html.escape(text)}</text>')
        parts.append(f'<text x="{x0 + group / 2:.1f}" y="{axis + 18:.1f}" '
                     f'text-anchor="middle">{html.escape(setting)}</text>')
    parts.append(f'<text x="{left + (width - left - right) / 2:.1f}" y="{axis + 36:.1f}" '
                 f'text-anchor="middle">setting (kelbo2wav arguments)</text>')
    legend_width = 130
    legend_left = left + (width - left - right - len(names) * legend_width) / 2
    parts.append(f'<rect x="{legend_left - 8:.1f}" y="{height - 30}" '
                 f'width="{len(names) * legend_width:.1f}" height="22" fill="none" stroke="#bbb"/>')
    for i, name in enumerate(names):
        x = legend_left + i * legend_width
        parts.append(f'<rect x="{x:.1f}" y="{height - 25}" width="12" height="12" '
                     f'fill="{colours[name]}"/><text x="{x + 18:.1f}" y="{height - 15}">'
                     f'{html.escape(name)}</text>')
    parts.append(f'<line x1="{left}" y1="{axis:.1f}" x2="{width - right}" y2="{axis:.1f}" '
                 f'stroke="black"/>')
    parts.append(f'<line x1="{left}" y1="{top}" x2="{left}" y2="{axis:.1f}" stroke="black"/>')
    parts.append('</svg>')
    return "\n".join(parts) + "\n"


def chart_from_docs():
    """The chart drawn from the figures in docs/benchmarks.md."""
    return svg_chart(*chart_figures(BENCHMARKS_MD_PATH))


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
    actions = parser.add_mutually_exclusive_group()
    actions.add_argument("--write-docs", action="store_true",
                         help="rewrite docs/benchmarks.md and docs/benchmarks.svg")
    actions.add_argument("--draw-chart", action="store_true",
                         help="only redraw docs/benchmarks.svg from docs/benchmarks.md")
    actions.add_argument("--check-chart", action="store_true",
                         help="only check that docs/benchmarks.svg is what --draw-chart draws")
    args = parser.parse_args()
    if args.draw_chart:
        with open(BENCHMARKS_SVG_PATH, "w") as f:
            f.write(chart_from_docs())
        return
    if args.check_chart:
        try:
            current = open(BENCHMARKS_SVG_PATH).read()
        except OSError as error:
            sys.exit(f"{BENCHMARKS_SVG_PATH}: {error.strerror}")
        if current != chart_from_docs():
            sys.exit("docs/benchmarks.svg is not drawn from docs/benchmarks.md: run "
                     "python3 bench/compare.py --draw-chart")
        return
    if min(args.runs, args.long_runs, args.rss_runs, args.peer_runs) < 1:
        parser.error("every count of runs must be at least 1")
    peers = not args.no_peers
    if args.all_curves:
        SETTINGS[3:3] = MORE_CURVES  # the tables read SETTINGS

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
        write_docs(tables, peers, args, workdir, measured_commit)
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


def write_docs(tables, peers, args, workdir, measured_commit):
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
    flac = kept_section(BENCHMARKS_MD_PATH, "## FLAC")
    # Every other section this script does not write (the lossy formats, the
    # web edition, loudness, CI) stays too, after the microbenchmarks.
    written = {"## Whole runs: kelbo2wav against the I/O floor", "## FLAC", "## Microbenchmarks"}
    try:
        headings = [line for line in open(BENCHMARKS_MD_PATH).read().split("\n")
                    if line.startswith("## ") and line not in written]
    except OSError:
        headings = []
    others = "".join(f"\n{heading}\n\n{kept_section(BENCHMARKS_MD_PATH, heading)}\n"
                     for heading in headings)
    with open(BENCHMARKS_MD_PATH, "w") as f:
        f.write(BENCHMARKS_MD.format(
            date=datetime.date.today().isoformat(), commit=measured_commit,
            machine=machine(workdir),
            versions=versions, runs=args.runs, long_runs=args.long_runs,
            rss_runs=args.rss_runs, tables=tables,
            peer_runs="one timed run" if args.peer_runs == 1 else f"{args.peer_runs} timed runs",
            flac=f"\n{flac}\n" if flac else "", micro=micro.rstrip()) + others)
    # From the page as written, so that --check-chart agrees with it.
    with open(BENCHMARKS_SVG_PATH, "w") as f:
        f.write(chart_from_docs())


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
