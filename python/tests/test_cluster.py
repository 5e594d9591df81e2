"""The cluster renderer against the one-process tool: frame for frame and
timestamp for timestamp in a lossless output, on a LocalCluster of three
worker processes and on a scheduler and two workers started here on
127.0.0.1; a worker killed during a render; errors that stop a render
before anything is sent, or with nothing left as the output."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import dspfx
from conftest import tool_path

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
from dspfx import cluster  # noqa: E402

EFFECTS = dspfx.effects()
FILTERS = [e.name for e in EFFECTS if not e.is_transition]
TRANSITIONS = [e.name for e in EFFECTS if e.is_transition]
# Wind's worker threads draw numbers of their own: it renders on one thread.
ONE_THREAD = {"Wind"}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True)


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    """Two short clips with sound: H.264 with a keyframe every 4 frames and
    B-frames (so keyframe segments are real cuts), 12 and 10 frames."""
    folder = tmp_path_factory.mktemp("clips")
    made = {}
    for name, source, frames, hertz in (("a", "testsrc2", 12, 440), ("b", "testsrc", 10, 660)):
        path = str(folder / f"{name}.mp4")
        ffmpeg("-f", "lavfi", "-i", f"{source}=size=64x48:rate=10", "-f", "lavfi",
               "-i", f"sine=frequency={hertz}:sample_rate=48000", "-frames:v", str(frames), "-t", str(frames / 10),
               "-c:v", "libx264", "-g", "4", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
               "-metadata", f"title=clip {name}", path)
        made[name] = path
    return made


def frames_and_times(path):
    """The decoded frames' bytes, the video timestamps and the audio
    timestamps of a file."""
    frames = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-vsync", "passthrough", "-f",
                             "rawvideo", "-pix_fmt", "bgra", "-"], capture_output=True, check=True).stdout
    times = {}
    for stream in ("v", "a"):
        times[stream] = subprocess.run(["ffprobe", "-v", "error", "-select_streams", f"{stream}:0", "-show_entries",
                                        "packet=pts_time", "-of", "csv=p=0", path],
                                       capture_output=True, text=True, check=True).stdout.split()
    title = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout.strip()
    return frames, times["v"], times["a"], title


def one_process(tmp_path, *arguments):
    out = str(tmp_path / "one.mkv")
    subprocess.run([tool_path(), *arguments[:1], *arguments[1:], out, "--lossless", "-q"], check=True,
                   capture_output=True)
    return out


def assert_same_render(got, expected):
    frames, video, audio, title = frames_and_times(got)
    want_frames, want_video, want_audio, want_title = frames_and_times(expected)
    assert len(frames) == len(want_frames) and len(frames) > 0
    assert frames == want_frames, "the frames differ"
    assert (video, audio, title) == (want_video, want_audio, want_title)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def local_cluster(tmp_path_factory):
    """A LocalCluster of three worker processes for the module's renders."""
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                  scheduler_kwargs={"dashboard": False}, silence_logs=50,
                                  local_directory=str(tmp_path_factory.mktemp("dask"))) as running:
        yield running.scheduler_address


class DaskProcesses:
    """`dask scheduler` and `dask worker` processes on 127.0.0.1."""

    def __init__(self, workers, folder, cpu_sets=None):
        """cpu_sets: the processors each worker is pinned to (default: all)."""
        os.makedirs(folder, exist_ok=True)
        self.address = f"tcp://127.0.0.1:{free_port()}"
        port = self.address.rsplit(":", 1)[1]
        self.scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                                           "127.0.0.1", "--port", port, "--no-dashboard"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pinned = [["taskset", "-c", ",".join(map(str, cpus))] for cpus in cpu_sets] if cpu_sets else [[]] * workers
        self.workers = [subprocess.Popen(pinned[k] + [sys.executable, "-m", "distributed.cli.dask_worker", self.address,
                                          "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
                                          "--local-directory", str(folder)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         env=dict(os.environ, TMPDIR=str(folder)))
                        for k in range(workers)]
        with distributed.Client(self.address, timeout="30s") as client:
            client.wait_for_workers(workers, timeout=30)

    def stop(self):
        for process in self.workers + [self.scheduler]:
            if process.poll() is None:
                process.terminate()
        for process in self.workers + [self.scheduler]:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture
def dask_processes(tmp_path_factory):
    started = []

    def start(workers=2):
        # The workers' own files (a killed one leaves them) stay in a test folder.
        started.append(DaskProcesses(workers, tmp_path_factory.mktemp("dask")))
        return started[-1]

    yield start
    for processes in started:
        processes.stop()


def run(*arguments):
    return cluster.main([str(a) for a in arguments] + ["-q"])


@pytest.mark.parametrize("name", FILTERS)
def test_every_filter_renders_as_the_tool_does(local_cluster, clips, tmp_path, name):
    options = ["--threads", "1"] if name in ONE_THREAD else []
    expected = one_process(tmp_path, "apply", name, clips["a"], *options)
    out = tmp_path / "cluster.mkv"
    assert run("apply", name, clips["a"], out, "--lossless", "--segment-frames", 4, "--scheduler", local_cluster,
               *options) == 0
    assert_same_render(str(out), expected)


@pytest.mark.parametrize("name", TRANSITIONS)
def test_every_transition_edit_renders_as_the_tool_does(local_cluster, clips, tmp_path, name):
    expected = one_process(tmp_path, "transition", name, clips["a"], clips["b"], "--frames", "5")
    out = tmp_path / "cluster.mkv"
    assert run("transition", name, clips["a"], clips["b"], out, "--frames", 5, "--lossless", "--segment-frames", 4,
               "--scheduler", local_cluster) == 0
    assert_same_render(str(out), expected)


def test_the_tool_runs_a_local_cluster_of_its_own(clips, tmp_path):
    # Random hatching drawn every frame, exact frame ranges, parameters.
    arguments = ["apply", "pencilsketch", clips["a"]]
    options = ["-p", "random=on", "--seed", "4", "--threads", "2"]
    expected = one_process(tmp_path, *arguments, *options)
    out = tmp_path / "cluster.mkv"
    result = subprocess.run([tool_path(), "cluster", *arguments, str(out), "--lossless", "--workers", "3",
                             "--split", "frames", "--segment-frames", "3", "-q", *options],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert_same_render(str(out), expected)


def test_dask_processes_with_a_shared_folder(dask_processes, clips, tmp_path):
    processes = dask_processes(2)
    shared = tmp_path / "shared"
    shared.mkdir()
    for split in ("keyframes", "frames"):
        expected = one_process(tmp_path, "apply", "Shear", clips["a"], "--seed", "3")
        out = tmp_path / f"{split}.mkv"
        assert run("apply", "Shear", clips["a"], out, "--seed", 3, "--lossless", "--segment-frames", 4,
                   "--scheduler", processes.address, "--shared", shared, "--split", split) == 0
        assert_same_render(str(out), expected)
    assert os.listdir(shared) == []


def test_a_killed_worker_costs_nothing_but_time(dask_processes, clips, tmp_path):
    processes = dask_processes(2)
    expected = one_process(tmp_path, "apply", "Kaleidoscope", clips["a"], "--threads", "1")
    out = tmp_path / "cluster.mkv"
    with distributed.Client(processes.address) as watcher:
        pids = watcher.run(os.getpid)
        result = {}
        render = threading.Thread(target=lambda: result.setdefault("code", run(
            "apply", "Kaleidoscope", clips["a"], out, "--threads", 1, "--lossless", "--segment-frames", 1,
            "--split", "frames", "--scheduler", processes.address)))
        render.start()
        killed = None
        deadline = time.monotonic() + 30
        while killed is None and render.is_alive() and time.monotonic() < deadline:
            for address, keys in watcher.processing().items():
                if keys and address in pids:
                    os.kill(pids[address], signal.SIGKILL)
                    killed = address
                    break
            time.sleep(0.005)
        assert killed is not None, "no task was seen running"
        render.join(timeout=60)
    assert not render.is_alive()
    assert result["code"] == 0
    assert_same_render(str(out), expected)
    assert sum(p.poll() is None for p in processes.workers) == 1


def test_bad_effects_and_parameters_fail_before_anything_is_sent(clips, tmp_path, capsys):
    # Nothing listens at the scheduler's address: it is never reached.
    nowhere = f"tcp://127.0.0.1:{free_port()}"
    cases = [
        (["apply", "wavee", clips["a"]], "unknown effect 'wavee'; did you mean Wave?"),
        (["apply", "wave", clips["a"], "-p", "amplitde=0.02"], "did you mean Amplitude?"),
        (["apply", "wave", clips["a"], "-p", "amplitude=loud"], "bad value 'loud' for Amplitude (float)"),
        (["apply", "wave", clips["a"], "--aspect", "16/9"], "aspect"),
        (["apply", "spiral", clips["a"]], "Spiral is a transition"),
        (["transition", "wave", clips["a"], clips["b"], "--frames", "3"], "Wave is a filter"),
        (["transition", "spiral", clips["a"], clips["b"], "--frames", "30"], "the transition needs 30 frames"),
        (["apply", "wave", str(tmp_path / "missing.mp4")], "cannot open"),
    ]
    for arguments, words in cases:
        output = tmp_path / "out.mkv"
        args = arguments[:3] + ([arguments[3]] if arguments[0] == "transition" else [])
        rest = arguments[len(args):]
        started = time.monotonic()
        assert run(*args, output, *rest, "--scheduler", nowhere) == 1, arguments
        assert time.monotonic() - started < 10
        assert words in capsys.readouterr().err, arguments
        assert not output.exists()


def test_without_dask_the_error_names_what_to_install(clips, tmp_path, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "distributed", None)
    assert run("apply", "wave", clips["a"], tmp_path / "out.mkv") == 1
    assert "python3-distributed" in capsys.readouterr().err
    assert os.listdir(tmp_path) == []


def test_a_task_that_fails_stops_the_render_and_leaves_the_output_alone(local_cluster, clips, tmp_path, capsys):
    out = tmp_path / "out.mkv"
    out.write_bytes(b"the user's file")
    assert run("apply", "Wave", clips["a"], out, "--codec", "nosuchcodec", "--segment-frames", 4,
               "--scheduler", local_cluster) == 1
    assert "nosuchcodec" in capsys.readouterr().err
    assert out.read_bytes() == b"the user's file"
    assert sorted(os.listdir(tmp_path)) == ["out.mkv"]


def test_segments_start_at_keyframes_and_cover_every_frame():
    assert cluster.plan_ranges(12, 4, [0, 4, 8]) == [(0, 4), (4, 4), (8, 4)]
    # Keyframes closer than the segment length are passed over.
    assert cluster.plan_ranges(20, 5, [0, 3, 6, 9, 12, 15, 18]) == [(0, 6), (6, 6), (12, 6), (18, 2)]
    assert cluster.plan_ranges(7, 100, [0]) == [(0, 7)]
    assert cluster.plan_ranges(10, 4) == [(0, 4), (4, 4), (8, 2)]


def test_a_clip_with_fewer_keyframes_than_workers_is_split_by_frame_ranges(local_cluster, tmp_path):
    # One keyframe in 12 frames, and packets an edit list discards (the
    # decoder, and the tool, never show them): 3 workers get 3 ranges.
    source, clip = str(tmp_path / "source.mp4"), str(tmp_path / "clip.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "20", "-c:v", "libx264", "-g", "100",
           "-bf", "2", "-pix_fmt", "yuv420p", source)
    ffmpeg("-ss", "0.3", "-i", source, "-c", "copy", "-t", "1.2", clip)
    expected = one_process(tmp_path, "apply", "FishEye", clip)
    frames = len(frames_and_times(expected)[1])
    job = cluster.Job("apply", "FishEye", [clip], str(tmp_path / "cluster.mkv"), ["--lossless"])
    cluster.render(job, scheduler=local_cluster, quiet=True)
    assert [s.source for s in job.segments] == [None] * 3
    assert sum(s.count for s in job.segments) == frames
    assert_same_render(job.output, expected)


def test_a_rotated_clip_renders_upright_as_the_tool_does(local_cluster, clips, tmp_path):
    # Matroska segments would drop the display matrix, so such a clip is
    # split by frame ranges of the input; with --no-autorotate too.
    clip = str(tmp_path / "phone.mp4")
    ffmpeg("-i", clips["a"], "-c", "copy", "-metadata:s:v:0", "rotate=90", clip)
    for options in ([], ["--no-autorotate"]):
        expected = one_process(tmp_path, "apply", "Wave", clip, *options)
        job = cluster.Job("apply", "Wave", [clip], str(tmp_path / "cluster.mkv"), ["--lossless", *options])
        cluster.render(job, scheduler=local_cluster, segment_frames=4, quiet=True)
        assert len(job.segments) == 3 and all(s.source is None for s in job.segments)
        assert_same_render(job.output, expected)
        os.remove(job.output)


def test_progress_counts_frames_with_their_rate_and_time_left(local_cluster, clips, tmp_path, capsys):
    job = cluster.Job("apply", "Wave", [clips["a"]], str(tmp_path / "out.mkv"), ["--lossless"])
    cluster.render(job, scheduler=local_cluster, segment_frames=4, progress=True)
    drawn = capsys.readouterr().err.split("\r")[1:]
    assert len(drawn) == 4  # nothing done, then each of three segments
    assert "0/12 frames" in drawn[0] and "12/12 frames" in drawn[-1]
    assert all(" fps" in line for line in drawn) and all(" left" in line for line in drawn[1:])


def test_quiet_silences_dasks_warnings(tmp_path):
    # A 1.4 MB input, whole in one task: Dask warns of a large object.
    clip = str(tmp_path / "big.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10,noise=alls=40:allf=t", "-frames:v", "12",
           "-c:v", "libx264", "-crf", "0", "-g", "4", "-pix_fmt", "yuv420p", clip)
    for quiet, warned in (([], True), (["-q"], False)):
        result = subprocess.run([tool_path(), "cluster", "apply", "wave", clip, str(tmp_path / "out.mkv"),
                                 "--split", "frames", "--workers", "1", *quiet], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        assert ("Large object" in result.stderr) == warned, result.stderr
        if quiet:
            assert result.stderr == ""
