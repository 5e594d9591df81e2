"""A clip through Python against the dspfx tool: the wall time of
`dspfx apply EFFECT in out` and of the few lines of Python that read the
clip, apply the Effect frame by frame and write it, in interleaved rounds
(medians), to H.264 (the default output) and, for reading and rendering
alone, with no output at all.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/video.py [EFFECT] [WxH] [SECONDS] [ROUNDS]

The clip (testsrc2 with moving noise and a tone, H.264 + AAC) is made with
ffmpeg in a temporary folder. DSPFX_TOOL names the tool (default: the one
the package finds).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import dspfx


def script(effect, source, target):
    fx = dspfx.Effect(effect)
    with dspfx.read(source) as clip:
        if target is None:
            for i, frame in enumerate(clip):
                fx.apply(frame, index=i)
            return
        with dspfx.Writer(target, like=clip) as out:
            for i, frame in enumerate(clip):
                out.write(fx.apply(frame, index=i))


def main():
    effect = sys.argv[1] if len(sys.argv) > 1 else "solarize"
    size = sys.argv[2] if len(sys.argv) > 2 else "1280x720"
    seconds = sys.argv[3] if len(sys.argv) > 3 else "10"
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    tool = os.environ.get("DSPFX_TOOL") or dspfx.default_tool_path() or "dspfx"
    with tempfile.TemporaryDirectory() as folder:
        clip = os.path.join(folder, "in.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={size}:rate=25,noise=alls=12:allf=t+u", "-f", "lavfi", "-i",
                        "sine=frequency=440", "-t", seconds, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", clip], check=True)
        frames = dspfx.read(clip).frame_count
        out = os.path.join(folder, "out.mp4")
        runs = {
            "tool, to H.264": lambda: subprocess.run([tool, "apply", effect, clip, out, "-q"], check=True),
            "Python, to H.264": lambda: script(effect, clip, out),
            "tool, to raw (/dev/null)": lambda: subprocess.run(
                [tool, "apply", effect, clip, "/dev/null", "-q"], check=True),
            "Python, read and render only": lambda: script(effect, clip, None),
        }
        times = {name: [] for name in runs}
        for _ in range(rounds):
            for name, run in runs.items():
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)
        print(f"{effect} on {size}, {seconds} s ({frames} frames), {rounds} interleaved rounds, medians; "
              f"load average before: {os.getloadavg()}")
        for name, measured in times.items():
            median = statistics.median(measured)
            print(f"  {name:30s} {median:7.2f} s  {frames / median:7.1f} frames/s  "
                  f"(runs: {', '.join(f'{t:.2f}' for t in measured)})")


if __name__ == "__main__":
    main()
