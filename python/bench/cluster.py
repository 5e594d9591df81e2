"""How the cluster renderer scales with machines: N machines simulated as N
Dask worker processes pinned (taskset) to disjoint sets of C processors of
this process's affinity set, one scheduler on 127.0.0.1, the same clip
rendered with N = 1, 2, 3 workers in interleaved rounds, and each machine
alone; the table gives the median frames per second and the efficiency,
fps(N) / (N x fps(machine 1)) and fps(N) / the sum of the machines' own
rates (on a shared computer the machines' processors are not equally busy).

    /usr/bin/python3 -I python/bench/cluster.py --build build [--effect Kaleidoscope] [--size 1920x1080]
        [--seconds 60] [--cpus 2] [--workers 1,2,3] [--rounds 3] [--segment-frames 50] [--shared]

The clip is made here with ffmpeg (testsrc2, H.264 with a
keyframe every 25 frames, AAC sound) and rendered to H.264 in .mp4. Each
render is a `dspfx cluster apply ... --scheduler` run (the client probes,
cuts, ships the segments, joins the parts); the workers are started before
the timed span, as machines of a cluster are there before a render.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_workers(address, count, timeout=60):
    from distributed import Client
    with Client(address, timeout="30s") as client:
        client.wait_for_workers(count, timeout=timeout)


def start_workers(address, cpu_sets, folder, package):
    workers = []
    for k, cpus in enumerate(cpu_sets):
        local = os.path.join(folder, f"worker{k}")
        os.makedirs(local, exist_ok=True)
        workers.append(subprocess.Popen(
            # -P: nothing from the current folder; the tasks import dspfx.cluster.
            ["taskset", "-c", ",".join(map(str, cpus)), sys.executable, "-P", "-m", "distributed.cli.dask_worker",
             address, "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
             "--local-directory", local],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=local, PYTHONPATH=package)))
    return workers


def stop(processes):
    for process in processes:
        process.terminate()
    for process in processes:
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder with the dspfx tool")
    parser.add_argument("--effect", default="Kaleidoscope")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the clip at 25 frames/s")
    parser.add_argument("--cpus", type=int, default=2, help="processors of each simulated machine")
    parser.add_argument("--workers", default="1,2,3", help="the machine counts to time")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--segment-frames", type=int, default=50)
    parser.add_argument("--shared", action="store_true", help="segments and parts through a shared folder")
    options = parser.parse_args()

    tool = os.path.abspath(os.path.join(options.build, "dspfx"))
    package = os.path.abspath(os.path.join(options.build, "python"))
    counts = [int(n) for n in options.workers.split(",")]
    allowed = sorted(os.sched_getaffinity(0))
    needed = max(counts) * options.cpus
    if needed > len(allowed):
        sys.exit(f"{max(counts)} machines of {options.cpus} processors need {needed}; this process may use "
                 f"{len(allowed)}")
    cpu_sets = [allowed[k * options.cpus:(k + 1) * options.cpus] for k in range(max(counts))]

    with tempfile.TemporaryDirectory(prefix="dspfx-bench-") as folder:
        clip = os.path.join(folder, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={options.size}:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", str(options.seconds), "-c:v", "libx264",
                        "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", clip], check=True)
        frames = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                     "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", clip],
                                    capture_output=True, text=True, check=True).stdout.strip())
        out = os.path.join(folder, "out.mp4")
        shared = os.path.join(folder, "shared")
        os.mkdir(shared)
        address = f"tcp://127.0.0.1:{free_port()}"
        scheduler = subprocess.Popen([sys.executable, "-I", "-m", "distributed.cli.dask_scheduler", "--host",
                                      "127.0.0.1", "--port", address.rsplit(":", 1)[1], "--no-dashboard"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # (first machine, machines): the N-machine runs, and each machine alone.
        runs = [(0, n) for n in counts] + [(k, 1) for k in range(1, max(counts))]
        seconds = {run: [] for run in runs}

        def render(first, n):
            workers = start_workers(address, cpu_sets[first:first + n], folder, package)
            try:
                wait_for_workers(address, n)
                command = [tool, "cluster", "apply", options.effect, clip, out, "-q", "--scheduler", address,
                           "--segment-frames", str(options.segment_frames)]
                if options.shared:
                    command += ["--shared", shared]
                start = time.perf_counter()
                result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                took = time.perf_counter() - start
                if result.returncode != 0:
                    sys.exit(result.stderr.strip())
                return took
            finally:
                stop(workers)

        try:
            for round_number in range(options.rounds):
                for first, n in runs:
                    seconds[(first, n)].append(render(first, n))
                    print(f"round {round_number + 1}: machines {first + 1}-{first + n}: "
                          f"{frames / seconds[(first, n)][-1]:.1f} frames/s", file=sys.stderr)
        finally:
            stop([scheduler])

    def fps(run):
        return frames / statistics.median(seconds[run])

    print(f"{options.effect} on {frames} frames of {options.size} (H.264 in, H.264 out), machines of "
          f"{options.cpus} processors (CPUs {'; '.join(','.join(map(str, s)) for s in cpu_sets)}), "
          f"segments of {options.segment_frames} frames, {'shared folder' if options.shared else 'through Dask'}, "
          f"median of {options.rounds} interleaved rounds")
    print("alone: " + ", ".join(f"machine {k + 1} {fps((k, 1) if k else (0, 1)):.1f} frames/s"
                                for k in range(max(counts))))
    print("| machines | seconds | frames/s | fps / (N x machine 1) | fps / (sum of the machines alone) |")
    print("|---:|---:|---:|---:|---:|")
    one = fps((0, 1))
    for n in counts:
        alone = sum(fps((k, 1) if k else (0, 1)) for k in range(n))
        print(f"| {n} | {statistics.median(seconds[(0, n)]):.1f} | {fps((0, n)):.1f} | {fps((0, n)) / (n * one):.2f} "
              f"| {fps((0, n)) / alone:.2f} |")


if __name__ == "__main__":
    main()
