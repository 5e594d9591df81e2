#!/usr/bin/python3
"""Times every dspfx effect beside its nearest ffmpeg (or frei0r) peer on the
same frames in the same run, at 1 and N threads, and prints the ratio table.

    /usr/bin/python3 bench/compare.py --build build [--threads 8] [--frames 30] [--runs 3]

Filters run as their frei0r plugins inside ffmpeg; transitions run through the
host library (`dspfx bench`) and their peers are ffmpeg xfade transitions.
Each ffmpeg figure is the median wall time of --runs runs over 2F frames less
that over F frames (so start-up, plugin loading and first-frame tables drop
out), less the same difference for the pipeline without the filter (reading
the frames and dropping them), divided by F. The frames are a 1920 x 1080 test picture, stored
once per pixel layout (BGRA for dspfx and the packed peers, RGBA for the
frei0r peers that take it, planar GBRA for the planar peers), so no peer pays
for a format conversion. An effect may have several peers, one row each; the
frei0r peers are looked up in FREI0R_PATH (by default the system's frei0r
plugin folders), and the script says which it did not find. Threads: one
thread is the process pinned to one CPU (taskset), N threads the process
pinned to N CPUs; ffmpeg's filters use their own slice threads, dspfx its
worker pool (one thread per CPU it may run on). Peers without threads of
their own are marked "(1t)". The "plugin/host" column compares the plugin
inside ffmpeg with the same effect driven by the host library; ffmpeg's own
costs and noise are in it. bench_frei0r (built with -DDSPFX_BENCH=ON) times
the plugins themselves beside the host library, without ffmpeg.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 1920, 1080

# dspfx effect (plugin name) -> its peers: (peer label, filter graph, pixel
# layout of the peer, True when the peer has no threads of its own).
SOLARIZE = "if(gte(val,120),255-val,val)"
EMBOSS = "convolution=0m='-2 -1 0 -1 1 1 0 1 2':1m='-2 -1 0 -1 1 1 0 1 2':2m='-2 -1 0 -1 1 1 0 1 2'"


def frei0r(name, layout):
    """A frei0r plugin as a peer: frei0r plugins have no threads of their own."""
    return (f"frei0r {name}", f"frei0r=filter_name={name}", layout, True)


FILTER_PEERS = {
    "solarize": [("lutrgb", f"lutrgb=r='{SOLARIZE}':g='{SOLARIZE}':b='{SOLARIZE}'", "bgra", True)],
    "tiles": [frei0r("pixeliz0r", "bgra")],
    "pencilsketch": [("avgblur r=28", "avgblur=sizeX=28", "gbrap", False), frei0r("cartoon", "bgra")],
    "kaleidoscope": [("lenscorrection bilinear", "lenscorrection=k1=0.2:k2=0.2:i=bilinear", "gbrap", False)],
    "bumpmap": [("convolution emboss", f"{EMBOSS}", "gbrap", False), frei0r("emboss", "rgba")],
    "brokenglass": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap", False)],
    "abstractionism": [("avgblur + posterize + emboss",
                        "avgblur=sizeX=28,lutrgb=r='val-mod(val,32)':g='val-mod(val,32)':b='val-mod(val,32)',"
                        f"{EMBOSS}",
                        "gbrap", False), frei0r("posterize", "rgba")],
    "wind": [("avgblur r=28", "avgblur=sizeX=28", "gbrap", False)],
    "shear": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap", False)],
    "fisheye": [("lenscorrection bilinear", "lenscorrection=k1=0.2:k2=0.2:i=bilinear", "gbrap", False),
                frei0r("defish0r", "rgba")],
    "coloredge": [("boxblur + sobel", "boxblur=2:1,sobel", "gbrap", False), frei0r("edgeglow", "rgba")],
    "glasstile": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap", False)],
    "tvsimulator": [frei0r("scanline0r", "bgra")],
    "woodcut": [("boxblur + threshold lut", "boxblur=5:1,lutrgb=r='if(gte(val,128),255,0)'", "gbrap", False)],
    "moonlight": [("avgblur + colour lut", "avgblur=sizeX=8,lutrgb=b='val*1.2'", "gbrap", False),
                  frei0r("softglow", "rgba")],
    "glass": [("lenscorrection nearest", "lenscorrection=k1=0.2:k2=0.2", "gbrap", False)],
    "wave": [("lenscorrection nearest", "lenscorrection=k1=0.05", "gbrap", False), frei0r("distort0r", "bgra")],
    "halftone": [("avgblur + threshold lut", "avgblur=sizeX=8,lutrgb=r='if(gte(val,128),255,0)'", "gbrap", False)],
    "halftonecolor": [("avgblur + threshold lut", "avgblur=sizeX=8,lutrgb=r='if(gte(val,128),255,0)'", "gbrap",
                       False), frei0r("colorhalftone", "rgba")],
}
TRANSITION_PEERS = {
    "rotatecw": ("xfade zoomin", "zoomin"),
    "spiral": ("xfade radial", "radial"),
    "flocking": ("xfade pixelize", "pixelize"),
    "windshieldleft": ("xfade wipeleft", "wipeleft"),
}


def run(command, env=None):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def cpus(count):
    return "0" if count == 1 else f"0-{count - 1}"


FRAMES = 30


def ffmpeg_seconds(args, threads, runs, env):
    """Seconds of F more frames: the median wall time (-benchmark's rtime) of a
    run over 2F frames less that of a run over F frames."""
    spans = []
    for count in (FRAMES, 2 * FRAMES):
        times = []
        for _ in range(runs):
            result = run(["taskset", "-c", cpus(threads), "ffmpeg", "-hide_banner", "-nostdin", "-benchmark"] +
                         args[:-3] + ["-frames:v", str(count)] + args[-3:], env)
            match = re.search(r"rtime=([0-9.]+)s", result.stderr)
            if result.returncode != 0 or not match:
                return None, result.stderr.strip().splitlines()[-1:] or ["ffmpeg failed"]
            times.append(float(match.group(1)))
        spans.append(statistics.median(times))
    return spans[1] - spans[0], None


def raw_input(path, layout, frames):
    return ["-f", "rawvideo", "-pix_fmt", layout, "-s", f"{WIDTH}x{HEIGHT}", "-framerate", "25", "-i", path]


def make_frames(directory, frames):
    """The same test picture sequence in each pixel layout, written once."""
    paths = {}
    for name, source in (("a", f"testsrc2=s={WIDTH}x{HEIGHT}:r=25"), ("b", f"smptehdbars=s={WIDTH}x{HEIGHT}:r=25")):
        for layout in ("bgra", "rgba", "gbrap"):
            path = os.path.join(directory, f"{name}.{layout}")
            result = run(["ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                          str(2 * frames), "-pix_fmt", layout, "-f", "rawvideo", path])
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build directory with dspfx, dspfx.so and frei0r/")
    parser.add_argument("--threads", type=int, default=8, help="N, the CPUs of the multi-thread runs (default 8)")
    parser.add_argument("--frames", type=int, default=30, help="F, the frames told apart (default 30)")
    parser.add_argument("--runs", type=int, default=3, help="runs per figure, the median is taken (default 3)")
    parser.add_argument("--effects", default="", help="comma-separated plugin names (default: all)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    options = parser.parse_args()
    global FRAMES
    FRAMES = options.frames

    build = os.path.abspath(options.build)
    dspfx = os.path.join(build, "dspfx")
    plugins = os.path.join(build, "frei0r")
    if not shutil.which("ffmpeg") or not shutil.which("taskset"):
        sys.exit("ffmpeg and taskset are needed")
    if not os.path.exists(dspfx) or not os.path.isdir(plugins):
        sys.exit(f"no dspfx tool or frei0r plugins in {build}")
    level = json.loads(run([dspfx, "bench", "--effects", "solarize", "--size", "16x16", "--seconds", "0.001",
                            "--json"]).stdout)
    env = dict(os.environ)
    peer_paths = [p for p in env.get("FREI0R_PATH", "/usr/lib/frei0r-1:/usr/local/lib/frei0r-1").split(":") if p]
    env["FREI0R_PATH"] = ":".join([plugins] + peer_paths)
    chosen = [e for e in options.effects.split(",") if e]
    counts = [1, options.threads]

    rows = []
    missing_frei0r = []
    with tempfile.TemporaryDirectory(prefix="dspfx-compare-") as directory:
        paths = make_frames(directory, options.frames)
        baselines = {}
        for layout in ("bgra", "rgba", "gbrap"):
            for n in counts:
                baselines[(layout, n)], _ = ffmpeg_seconds(
                    raw_input(paths[("a", layout)], layout, options.frames) + ["-f", "null", "-"], n, options.runs,
                    env)
        for n in counts:
            baselines[("two", n)], _ = ffmpeg_seconds(
                raw_input(paths[("a", "gbrap")], "gbrap", options.frames) +
                raw_input(paths[("b", "gbrap")], "gbrap", options.frames) +
                ["-filter_complex", "[1]nullsink", "-f", "null", "-"], n, options.runs, env)

        def per_frame(seconds, baseline):
            if seconds is None or baseline is None:
                return None
            return max(seconds - baseline, 0.0) * 1000.0 / FRAMES

        for effect, peers in FILTER_PEERS.items():
            if chosen and effect not in chosen:
                continue
            ours, host = {}, {}
            for n in counts:
                seconds, _ = ffmpeg_seconds(
                    raw_input(paths[("a", "bgra")], "bgra", options.frames) +
                    ["-vf", f"frei0r=filter_name=dspfx_{effect}", "-f", "null", "-"], n, options.runs, env)
                ours[n] = per_frame(seconds, baselines[("bgra", n)])
                host[n] = host_ms(dspfx, effect, n, level["level"])
            for label, graph, layout, single in peers:
                row = {"effect": effect, "peer": label + (" (1t)" if single else ""), "dspfx": ours,
                       "peerMs": {}, "host": host}
                for n in counts:
                    seconds, problem = ffmpeg_seconds(
                        raw_input(paths[("a", layout)], layout, options.frames) + ["-vf", graph, "-f", "null", "-"],
                        n, options.runs, env)
                    row["peerMs"][n] = per_frame(seconds, baselines[(layout, n)])
                    if problem:
                        row["peer"] = label + " (not available)"
                        row["peerMs"] = {count: None for count in counts}
                        if graph.startswith("frei0r="):
                            missing_frei0r.append(label.split(" ", 1)[1])
                        break
                rows.append(row)
        for effect, (label, transition) in TRANSITION_PEERS.items():
            if chosen and effect not in chosen:
                continue
            row = {"effect": effect, "peer": label, "dspfx": {}, "peerMs": {}, "host": {}}
            for n in counts:
                row["dspfx"][n] = host_ms(dspfx, effect, n, level["level"])
                seconds, problem = ffmpeg_seconds(
                    raw_input(paths[("a", "gbrap")], "gbrap", options.frames) +
                    raw_input(paths[("b", "gbrap")], "gbrap", options.frames) +
                    # The transition lasts past the last frame, so every frame is mixed.
                    ["-filter_complex", f"[0][1]xfade=transition={transition}:duration={3 * FRAMES / 25}:offset=0",
                     "-f", "null", "-"], n, options.runs, env)
                row["peerMs"][n] = per_frame(seconds, baselines[("two", n)])
                if problem:
                    row["peer"] = label + " (not available)"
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
          f"{options.frames} frames, median of {options.runs} runs; ratio = peer ms / dspfx ms")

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
