#!/usr/bin/python3
"""Before/after timings of two or more builds from one run.

Runs `dspfx bench --json` of each build in turn, ROUNDS times (build A, B,
A, B, ...), each run pinned to the CPUs given, and prints the median ms per
frame of every effect and build at 1 and N threads, with the ratio of each
build to the first. On a machine shared with other work, alternating the
builds spreads the load over both alike.

  /usr/bin/python3 bench/interleave.py --build /tmp/before/build --build build \\
      --size 3840x2160 --threads 8 --cpus 0-7 --rounds 5 --markdown
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            first, last = part.split("-")
            cpus.update(range(int(first), int(last) + 1))
        elif part:
            cpus.add(int(part))
    return sorted(cpus)


def run_bench(build, args):
    command = [os.path.join(build, "dspfx"), "bench", "--json", "--size", args.size, "--threads",
               str(args.threads), "--seconds", str(args.seconds)]
    if args.effects:
        command += ["--effects", args.effects]
    if args.level is not None:
        command += ["--level", str(args.level)]
    cpus = parse_cpus(args.cpus) if args.cpus else None
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    result = subprocess.run(command, check=True, capture_output=True, text=True, preexec_fn=preexec)
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="a build folder (first: the reference)")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--cpus", help="CPU list every run is pinned to (default: as this process)")
    parser.add_argument("--effects", help="comma-separated effects (default: all)")
    parser.add_argument("--level", type=int)
    parser.add_argument("--seconds", type=float, default=0.3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--per-effect", action="store_true",
                        help="alternate the builds effect by effect (closer in time on a busy machine)")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()

    # times[build][effect][threads] = [ms, ...]
    times = [dict() for _ in args.build]
    names = []
    groups = [args.effects]
    if args.per_effect:
        listing = run_bench(args.build[0], argparse.Namespace(**{**vars(args), "seconds": 0.01, "size": "16x16",
                                                                 "threads": 1}))
        chosen = set(args.effects.lower().split(",")) if args.effects else None
        groups = [e["name"] for e in listing["effects"] if not chosen or e["name"].lower() in chosen]
    for _ in range(args.rounds):
        for group in groups:
            for index, build in enumerate(args.build):
                report = run_bench(build, argparse.Namespace(**{**vars(args), "effects": group}))
                collect(report, index, times, names)

    report_table(args, times, names)
    return 0


def collect(report, index, times, names):
    for effect in report["effects"]:
        if effect["name"] not in names:
            names.append(effect["name"])
        for result in effect["results"]:
            times[index].setdefault(effect["name"], {}).setdefault(result["threads"], []).append(
                result["msPerFrame"])


def report_table(args, times, names):
    counts = sorted({t for build in times for effect in build.values() for t in effect})
    labels = [os.path.normpath(b) for b in args.build]
    header = ["effect"]
    for t in counts:
        for i, label in enumerate(labels):
            header.append(f"{label} {t}t")
            if i:
                header.append(f"ratio {t}t")
    rows = []
    for name in names:
        row = [name]
        for t in counts:
            reference = None
            for i in range(len(args.build)):
                samples = times[i].get(name, {}).get(t)
                median = statistics.median(samples) if samples else None
                row.append(("%.4f" if median < 0.1 else "%.2f") % median if median is not None else "n/a")
                if i == 0:
                    reference = median
                elif median and reference:
                    row.append(f"{median / reference:.2f}")
                else:
                    row.append("n/a")
        rows.append(row)

    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row in rows:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
        for row in [header] + rows:
            print("  ".join(cell.rjust(widths[i]) if i else cell.ljust(widths[i]) for i, cell in enumerate(row)))


if __name__ == "__main__":
    sys.exit(main())
