#!/usr/bin/python3
"""Times every dspfx effect beside its nearest ffmpeg (or frei0r) peer on the
same frames in the same run, at 1 and N threads, and prints the ratio table.

    /usr/bin/python3 bench/compare.py --build build [--threads 8] [--frames 30] [--runs 5]

Every filter graph is timed by dspfx_filter_timer (built with -DDSPFX_BENCH=ON
where FFmpeg's filter library is installed): the F frames are held in memory,
each is handed to the graph as a fresh writable frame (copied outside the
timed span, as a decoder hands over its frames), and the time from handing it
in to taking the filtered frame out is summed; the figure is the median over
--runs runs of that sum divided by F. dspfx filters run as their frei0r
plugins inside the graph; transitions run through the host library
(`dspfx bench`), beside ffmpeg's xfade transitions. The frames are a 1920 x
1080 test picture sequence stored once per pixel layout (BGRA for dspfx and
the packed peers, RGBA for the frei0r peers that take it, planar GBRA for the
planar peers), so no peer pays for a format conversion. An effect may have
several peers, one row each; the frei0r peers are looked up in FREI0R_PATH (by
default the system's frei0r plugin folders), and the script says which it did
not find. Threads: one thread is the process pinned to one CPU (taskset), N
threads the process pinned to N CPUs, both taken from the CPUs this script
may run on (its affinity set), never CPUs outside it; ffmpeg's filters get N
slice threads, dspfx its worker pool (one thread per CPU it may run on).
Peers whose filters have no slice threads (as ffmpeg -filters lists them)
are marked "(1t)", or "(1t: NAME, ...)" when only some of a chain's filters
are threaded. Transitions are timed like xfade: the same frames (the A and B
sequences), each handed over as a fresh copy outside the timed span, with
the progress of xfade's sweep (frame i at i / (3 F), as xfade lasting three
times the run), through the Python binding of the host library in a child
pinned like the others. The "plugin/host" column compares the plugin inside
ffmpeg with the same effect driven by the host library; bench_frei0r
(built with -DDSPFX_BENCH=ON) times the plugins themselves beside the host
library, without ffmpeg.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 1920, 1080

# dspfx effect (plugin name) -> its peers: (peer label, filter graph, pixel
# layout of the peer). Whether a peer has threads comes from ffmpeg itself.
SOLARIZE = "if(gte(val,120),255-val,val)"
EMBOSS = "convolution=0m='-2 -1 0 -1 1 1 0 1 2':1m='-2 -1 0 -1 1 1 0 1 2':2m='-2 -1 0 -1 1 1 0 1 2'"


def frei0r(name, layout):
    """A frei0r plugin as a peer."""
    return (f"frei0r {name}", f"frei0r=filter_name={name}", layout)


FILTER_PEERS = {
    "solarize": [("lutrgb", f"lutrgb=r='{SOLARIZE}':g='{SOLARIZE}':b='{SOLARIZE}'", "bgra")],
    "tiles": [frei0r("pixeliz0r", "bgra")],
    "pencilsketch": [("avgblur r=28", "avgblur=sizeX=28", "gbrap"), frei0r("cartoon", "bgra")],
    "kaleidoscope": [("lenscorrection bilinear", "lenscorrection=k1=0.2:k2=0.2:i=bilinear", "gbrap")],
    "bumpmap": [("convolution emboss", f"{EMBOSS}", "gbrap"), frei0r("emboss", "rgba")],
    "brokenglass": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap")],
    "abstractionism": [("avgblur + posterize + emboss",
                        "avgblur=sizeX=28,lutrgb=r='val-mod(val,32)':g='val-mod(val,32)':b='val-mod(val,32)',"
                        f"{EMBOSS}",
                        "gbrap"), frei0r("posterize", "rgba")],
    "wind": [("avgblur r=28", "avgblur=sizeX=28", "gbrap")],
    "shear": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap")],
    "fisheye": [("lenscorrection bilinear", "lenscorrection=k1=0.2:k2=0.2:i=bilinear", "gbrap"),
                frei0r("defish0r", "rgba")],
    "coloredge": [("boxblur + sobel", "boxblur=2:1,sobel", "gbrap"), frei0r("edgeglow", "rgba")],
    "glasstile": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap")],
    "tvsimulator": [frei0r("scanline0r", "bgra")],
    "woodcut": [("boxblur + threshold lut", "boxblur=5:1,lutrgb=r='if(gte(val,128),255,0)'", "gbrap")],
    "moonlight": [("avgblur + colour lut", "avgblur=sizeX=8,lutrgb=b='val*1.2'", "gbrap"),
                  frei0r("softglow", "rgba")],
    "glass": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap")],
    "wave": [("lenscorrection nearest", "lenscorrection=k1=0.05", "gbrap"), frei0r("distort0r", "bgra")],
    "halftone": [("avgblur + threshold lut", "avgblur=sizeX=8,lutrgb=r='if(gte(val,128),255,0)'", "gbrap")],
    "halftonecolor": [("avgblur + threshold lut", "avgblur=sizeX=8,lutrgb=r='if(gte(val,128),255,0)'", "gbrap"), frei0r("colorhalftone", "rgba")],
}
TRANSITION_PEERS = {
    "rotatecw": ("xfade zoomin", "zoomin"),
    "spiral": ("xfade radial", "radial"),
    "flocking": ("xfade pixelize", "pixelize"),
    "windshieldleft": ("xfade wipeleft", "wipeleft"),
}


def run(command, env=None):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def allowed_cpus():
    """The CPUs this script may run on, in order."""
    return sorted(os.sched_getaffinity(0))


def cpus(count):
    """The first `count` CPUs of this script's affinity set, as taskset takes them."""
    return ",".join(str(cpu) for cpu in allowed_cpus()[:count])


def filter_names(graph):
    """The filters of a filter chain, in order (commas inside quotes are
    the filters' own)."""
    parts, current, quoted = [], "", False
    for char in graph:
        if char == "'":
            quoted = not quoted
        if char == "," and not quoted:
            parts.append(current)
            current = ""
        else:
            current += char
    parts.append(current)
    return [part.split("=", 1)[0].strip() for part in parts if part.strip()]


def slice_threaded():
    """The names of ffmpeg's filters that have slice threads (the S flag of ffmpeg -filters)."""
    listing = run(["ffmpeg", "-hide_banner", "-filters"]).stdout
    threaded = set()
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 3 and len(fields[0]) == 3 and fields[0][1] == "S":
            threaded.add(fields[1])
    return threaded


def thread_mark(graph, threaded):
    """"" when every filter of the graph has threads of its own, " (1t)"
    when none has, else " (1t: the ones without)"."""
    names = filter_names(graph)
    single = [name for name in names if name not in threaded]
    if not single:
        return ""
    if len(single) == len(names):
        return " (1t)"
    return " (1t: " + ", ".join(single) + ")"


# The transition timing, run by /usr/bin/python3 in a pinned child: the
# frames of the A and B files, each frame a fresh copy of the held one
# (copied outside the timed span), frame i at progress i / (3 F).
TRANSITION_TIMER = r"""
import statistics, sys, time
sys.path.insert(0, sys.argv[1])
import numpy as np
import dspfx
a_path, b_path, name = sys.argv[2:5]
width, height, frames, runs, threads, level = map(int, sys.argv[5:11])
a = np.fromfile(a_path, dtype=np.uint8).reshape(-1, height, width, 4)[:frames]
b = np.fromfile(b_path, dtype=np.uint8).reshape(-1, height, width, 4)[:frames]
effect = dspfx.Effect(name, threads=threads, level=level)
out = np.empty_like(a[0])
for i in range(min(3, frames)):
    effect.apply(a[i].copy(), b[i].copy(), i / (3 * frames), out=out, index=i)
sums = []
for _ in range(runs):
    total = 0.0
    for i in range(frames):
        fresh_a, fresh_b = a[i].copy(), b[i].copy()
        start = time.perf_counter()
        effect.apply(fresh_a, fresh_b, i / (3 * frames), out=out, index=i)
        total += time.perf_counter() - start
    sums.append(total)
print(1000 * statistics.median(sums) / frames)
"""


def timer_ms(timer, graph, layout, files, threads, runs, env):
    """ms per frame of one filter graph on the frames of `files` (one per
    input), pinned to `threads` CPUs; None and the reason when it fails."""
    result = run(["taskset", "-c", cpus(threads), timer, "--size", f"{WIDTH}x{HEIGHT}", "--format", layout,
                  "--threads", str(threads), "--runs", str(runs), "--graph", graph] + files, env)
    if result.returncode != 0:
        return None, result.stderr.strip().splitlines()[-1:] or ["the timer failed"]
    return json.loads(result.stdout)["msPerFrame"], None


def make_frames(directory, frames):
    """The same test picture sequence in each pixel layout, written once."""
    paths = {}
    for name, source in (("a", f"testsrc2=s={WIDTH}x{HEIGHT}:r=25"), ("b", f"smptehdbars=s={WIDTH}x{HEIGHT}:r=25")):
        for layout in ("bgra", "rgba", "gbrap"):
            path = os.path.join(directory, f"{name}.{layout}")
            result = run(["ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                          str(frames), "-pix_fmt", layout, "-f", "rawvideo", path])
            if result.returncode != 0:
                sys.exit("cannot make the test frames: " + result.stderr[-500:])
            paths[(name, layout)] = path
    return paths


def host_ms(dspfx, effect, threads, level):
    """ms per frame through the host library (dspfx bench) at 1 and N threads."""
    result = run(["taskset", "-c", cpus(threads), dspfx, "bench", "--effects", effect, "--seconds", "1",
                  "--level", str(level), "--json"])
    if result.returncode != 0:
        return None
    data = json.loads(result.stdout)
    measures = data["effects"][0]["results"]
    return measures[-1]["msPerFrame"]


def transition_ms(build, effect, paths, frames, threads, runs, level):
    """ms per frame of a dspfx transition timed as the xfade peer is."""
    result = run(["taskset", "-c", cpus(threads), "/usr/bin/python3", "-I", "-c", TRANSITION_TIMER,
                  os.path.join(build, "python"), paths[("a", "bgra")], paths[("b", "bgra")], effect, str(WIDTH),
                  str(HEIGHT), str(frames), str(runs), str(threads), str(level)])
    if result.returncode != 0:
        print(f"dspfx {effect} failed: {(result.stderr.strip().splitlines() or ['?'])[-1]}", file=sys.stderr)
        return None
    return float(result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build directory with dspfx, dspfx.so and frei0r/")
    parser.add_argument("--threads", type=int, default=8, help="N, the CPUs of the multi-thread runs (default 8, "
                        "at most the CPUs this script may run on)")
    parser.add_argument("--frames", type=int, default=30, help="F, the frames of a run (default 30)")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure, the median is taken (default 5)")
    parser.add_argument("--effects", default="", help="comma-separated plugin names (default: all)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    dspfx = os.path.join(build, "dspfx")
    timer = os.path.join(build, "dspfx_filter_timer")
    plugins = os.path.join(build, "frei0r")
    if not shutil.which("ffmpeg") or not shutil.which("taskset"):
        sys.exit("ffmpeg and taskset are needed")
    if not os.path.exists(dspfx) or not os.path.isdir(plugins):
        sys.exit(f"no dspfx tool or frei0r plugins in {build}")
    if not os.path.exists(timer):
        sys.exit(f"no dspfx_filter_timer in {build}: configure with -DDSPFX_BENCH=ON where FFmpeg's filter "
                 "library is installed (`bash tools/setup.sh bench` installs it and the frei0r peers)")
    level = json.loads(run([dspfx, "bench", "--effects", "solarize", "--size", "16x16", "--seconds", "0.001",
                            "--json"]).stdout)
    env = dict(os.environ)
    peer_paths = [p for p in env.get("FREI0R_PATH", "/usr/lib/frei0r-1:/usr/local/lib/frei0r-1").split(":") if p]
    env["FREI0R_PATH"] = ":".join([plugins] + peer_paths)
    chosen = [e for e in options.effects.split(",") if e]
    allowed = allowed_cpus()
    if options.threads > len(allowed):
        print(f"--threads {options.threads}: this script may run on {len(allowed)} CPUs ({cpus(len(allowed))}); "
              f"timing {len(allowed)}", file=sys.stderr)
        options.threads = len(allowed)
    counts = [1] + ([options.threads] if options.threads > 1 else [])
    threaded = slice_threaded()

    rows = []
    missing_frei0r = []
    with tempfile.TemporaryDirectory(prefix="dspfx-compare-") as directory:
        paths = make_frames(directory, options.frames)

        def graph_ms(graph, layout, inputs, n):
            return timer_ms(timer, graph, layout, [paths[(name, layout)] for name in inputs], n, options.runs, env)

        for effect, peers in FILTER_PEERS.items():
            if chosen and effect not in chosen:
                continue
            ours, host = {}, {}
            for n in counts:
                ours[n], problem = graph_ms(f"frei0r=filter_name=dspfx_{effect}", "bgra", "a", n)
                if problem:
                    print(f"dspfx_{effect} inside ffmpeg failed: {problem[0]}", file=sys.stderr)
                host[n] = host_ms(dspfx, effect, n, level["level"])
            for label, graph, layout in peers:
                row = {"effect": effect, "peer": label + thread_mark(graph, threaded), "dspfx": ours,
                       "peerMs": {}, "host": host}
                for n in counts:
                    row["peerMs"][n], problem = graph_ms(graph, layout, "a", n)
                    if problem:
                        row["peer"] = label + " (not available)"
                        row["peerMs"] = {count: None for count in counts}
                        if graph.startswith("frei0r="):
                            missing_frei0r.append(label.split(" ", 1)[1])
                        else:
                            print(f"{label} failed: {problem[0]}", file=sys.stderr)
                        break
                rows.append(row)
        for effect, (label, transition) in TRANSITION_PEERS.items():
            if chosen and effect not in chosen:
                continue
            graph = f"xfade=transition={transition}:duration={3 * options.frames / 25}:offset=0"
            row = {"effect": effect, "peer": label + thread_mark(graph, threaded), "dspfx": {}, "peerMs": {},
                   "host": {}}
            for n in counts:
                row["dspfx"][n] = transition_ms(build, effect, paths, options.frames, n, options.runs,
                                                level["level"])
                # The transition lasts past the last frame, so every frame is mixed.
                row["peerMs"][n], problem = graph_ms(graph, "gbrap", "ab", n)
                if problem:
                    row["peer"] = label + " (not available)"
                    print(f"{label} failed: {problem[0]}", file=sys.stderr)
                row["host"][n] = None
            rows.append(row)

    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            names = [line.split(":", 1)[1].strip() for line in info if line.startswith("model name")]
            if names:
                cpu = names[0]
    except OSError:
        pass
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    print(f"{stamp}, {cpu}, dspfx level {level['level']} ({level['cpuForms']}), {WIDTH}x{HEIGHT}, "
          f"{options.frames} frames, median of {options.runs} runs, CPUs {cpus(options.threads)}; "
          "ratio = peer ms / dspfx ms")

    def ms(value):
        return "n/a" if value is None else f"{value:.2f}"

    def ratio(peer, ours):
        return "n/a" if peer is None or not ours else f"{peer / ours:.2f}"

    header = ["effect", "peer"]
    for n in counts:
        header += [f"peer ms {n}t", f"dspfx ms {n}t", f"ratio {n}t"]
    header += [f"plugin/host {n}t" for n in counts]
    lines = [header]
    for row in rows:
        line = [row["effect"], row["peer"]]
        for n in counts:
            line += [ms(row["peerMs"][n]), ms(row["dspfx"][n]), ratio(row["peerMs"][n], row["dspfx"][n])]
        line += [ratio(row["dspfx"][n], row["host"][n]) for n in counts]
        lines.append(line)
    if options.markdown:
        print("| " + " | ".join(lines[0]) + " |")
        print("|" + "---|" * len(lines[0]))
        for line in lines[1:]:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
        for line in lines:
            print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)))
    if missing_frei0r:
        print(f"\nfrei0r peers not found in FREI0R_PATH ({', '.join(peer_paths)}): {', '.join(missing_frei0r)}. "
              "They come with the frei0r plugin collection (packaged by most distributions as their frei0r "
              "plugins); install it, or set FREI0R_PATH to the folder holding its .so files.")


if __name__ == "__main__":
    main()
