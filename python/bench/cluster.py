"""Throughput of the cluster renderer with 1, 2 and 4 LocalCluster worker
processes against the one-process tool, on one clip made here with ffmpeg
(H.264 with a keyframe every 25 frames, AAC sound), into lossless FFV1.

    PYTHONPATH=build/python DSPFX_TOOL=build/dspfx /usr/bin/python3 python/bench/cluster.py \\
        [EFFECT] [WxH] [SECONDS] [SEGMENT_FRAMES]

Every cluster render starts its own LocalCluster; its start-up is counted,
as a user running dspfx cluster waits for it too.
"""

import os
import subprocess
import sys
import tempfile
import time

from dspfx import cluster


def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start


def main():
    effect = sys.argv[1] if len(sys.argv) > 1 else "Kaleidoscope"
    size = sys.argv[2] if len(sys.argv) > 2 else "1280x720"
    length = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    segment = sys.argv[4] if len(sys.argv) > 4 else "50"
    tool = os.environ.get("DSPFX_TOOL", "dspfx")
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="dspfx-bench-") as folder:
        clip = os.path.join(folder, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25", "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(length), "-c:v", "libx264",
                        "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", clip], check=True)
        frames = cluster.video_frames(clip)[0]
        out = os.path.join(folder, "out.mkv")
        print(f"{effect} on {frames} frames of {size}, {cores} processors, lossless output, segments of "
              f"{segment} frames")
        base = seconds([tool, "apply", effect, clip, out, "--lossless", "-q"])
        print(f"  one-process tool ({cores} threads): {frames / base:7.1f} frames/s ({base:.2f} s)")
        for workers in (1, 2, 4):
            took = seconds([sys.executable, "-m", "dspfx.cluster", "apply", effect, clip, out, "--lossless", "-q",
                            "--workers", str(workers), "--segment-frames", segment, "--tool", tool])
            print(f"  cluster, {workers} worker(s) x {max(1, cores // workers)} threads: {frames / took:7.1f} "
                  f"frames/s ({took:.2f} s, {base / took:.2f}x the tool)")


if __name__ == "__main__":
    main()
