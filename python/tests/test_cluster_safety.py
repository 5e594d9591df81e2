"""The cluster renderer under attack and under careless use: no code from
the current folder, nothing listening beyond the loopback, no render left
running or on disk after a killed worker or a signal, errors in one line
before anything is sent; and the tool and processors it finds by itself."""

import json
import os
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

import dspfx
from conftest import tool_path

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
psutil = pytest.importorskip("psutil", reason="python3-psutil is not installed")
from dspfx import cluster  # noqa: E402
from test_cluster import DaskProcesses, assert_same_render, free_port, one_process  # noqa: E402

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(dspfx.__file__)))


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True)


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """12 frames of 64x48 with sound, a keyframe every 4 frames."""
    path = str(tmp_path_factory.mktemp("clip") / "a.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-frames:v", "12", "-t", "1.2", "-c:v", "libx264", "-g", "4", "-bf", "2", "-pix_fmt", "yuv420p",
           "-c:a", "aac", path)
    return path


@pytest.fixture
def held_tool(tmp_path):
    """A tool that, until the file `go` exists, only records its process id
    in started/ and waits; then runs the real tool. So a test catches the
    tool's process mid-task."""
    folder = tmp_path / "held"
    (folder / "started").mkdir(parents=True)
    script = folder / "dspfx"
    script.write_text("#!/bin/sh\n"
                      f"echo \"$@\" > '{folder}/started/'$$\n"
                      f"while [ ! -e '{folder}/go' ]; do sleep 0.05; done\n"
                      f"exec '{tool_path()}' \"$@\"\n")
    script.chmod(0o755)

    class Held:
        path = str(script)

        def started(self, timeout=30):
            """The process ids of the tools started so far (waits for one)."""
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                pids = [int(name) for name in os.listdir(folder / "started")]
                if pids:
                    return pids
                time.sleep(0.02)
            raise AssertionError("no tool was started")

        def arguments(self):
            return [(folder / "started" / name).read_text().split() for name in os.listdir(folder / "started")]

        def release(self):
            (folder / "go").touch()

    yield Held()
    (folder / "go").touch()


def gone(pids, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not [pid for pid in pids if psutil.pid_exists(pid) and psutil.Process(pid).status() != "zombie"]:
            return True
        time.sleep(0.05)
    return False


def test_no_code_runs_from_the_current_folder(clip, tmp_path):
    # A folder of the user's (or an attacker's) with modules the renderer
    # and Python's own library would import.
    here = tmp_path / "here"
    (here / "dspfx").mkdir(parents=True)
    marker = tmp_path / "ran"
    planted = f"open({str(marker)!r}, 'a').write(__name__ + '\\n')\n"
    (here / "dspfx" / "__init__.py").write_text(planted)
    for module in ("shlex", "argparse", "tempfile", "uuid"):
        (here / f"{module}.py").write_text(planted)
    out = tmp_path / "out.mkv"
    for arguments in (["apply", "wavee", clip, str(out)],  # fails validation
                      ["apply", "wave", clip, str(out), "--workers", "1", "--lossless"]):
        result = subprocess.run([tool_path(), "cluster", *arguments, "-q"], cwd=here, capture_output=True, text=True)
        assert not marker.exists(), f"{marker.read_text()} ran from the current folder ({result.stderr})"
    assert result.returncode == 0, result.stderr
    assert out.exists()


def listening(processes):
    return sorted({(c.laddr.ip, process.pid) for process in processes
                   for c in process.connections(kind="inet") if c.status == psutil.CONN_LISTEN})


def test_the_cluster_it_starts_listens_on_the_loopback_only(tmp_path):
    client, local = cluster._client(None, 2, True, str(tmp_path))
    try:
        me = psutil.Process()
        found = listening([me] + me.children(recursive=True))
        # The scheduler (here), the nannies (here) and the two workers.
        assert len({pid for _, pid in found}) == 3
        assert {ip for ip, _ in found} == {"127.0.0.1"}, found
    finally:
        client.close()
        local.close()
    # Dask's HTTP endpoints would listen on every interface for an IPv6 address.
    with pytest.raises(cluster.ClusterError, match="IPv4"):
        cluster._client(None, 1, True, str(tmp_path), listen="::1")


def test_a_killed_workers_tool_dies_with_it_and_its_files_are_swept(clip, tmp_path, held_tool):
    processes = DaskProcesses(2, tmp_path / "dask")
    temporary = tmp_path / "dask"  # the workers' temporary folder
    try:
        expected = one_process(tmp_path, "apply", "Wave", clip, "--threads", "1")
        out = tmp_path / "cluster.mkv"
        result = {}
        render = threading.Thread(target=lambda: result.setdefault("code", cluster.main([
            "apply", "Wave", clip, str(out), "--threads", "1", "--lossless", "--segment-frames", "4",
            "--tool", held_tool.path, "--scheduler", processes.address, "-q"])))
        render.start()
        tool = held_tool.started()[0]
        worker = psutil.Process(tool).ppid()
        assert worker in [p.pid for p in processes.workers]
        os.kill(worker, signal.SIGKILL)
        assert gone([tool]), "the killed worker's tool runs on"
        # Its task folder is still there; the next task to start sweeps it.
        held_tool.release()
        render.join(timeout=120)
        assert not render.is_alive() and result["code"] == 0
        assert_same_render(str(out), expected)
        assert [name for name in os.listdir(temporary) if name.startswith("dspfx-part-")] == []
    finally:
        held_tool.release()
        processes.stop()


def test_sigterm_stops_the_render_and_leaves_nothing(clip, tmp_path, held_tool):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    out = tmp_path / "out.mkv"
    client = subprocess.Popen([tool_path(), "cluster", "apply", "Wave", clip, str(out), "--workers", "2",
                               "--segment-frames", "4", "--tool", held_tool.path, "-q"],
                              env=dict(os.environ, TMPDIR=str(temporary)), stderr=subprocess.PIPE, text=True)
    try:
        tools = held_tool.started()
        assert os.listdir(temporary)  # the render's segments and the workers' files
        client.send_signal(signal.SIGTERM)
        _, errors = client.communicate(timeout=60)
    finally:
        if client.poll() is None:
            client.kill()
    assert client.returncode == 128 + signal.SIGTERM
    assert errors.strip().splitlines() == ["dspfx cluster: stopped (SIGTERM); nothing was written"]
    assert gone(tools)
    assert os.listdir(temporary) == []
    assert sorted(os.listdir(tmp_path)) == ["held", "tmp"]


def test_a_bad_or_silent_scheduler_fails_at_once_in_one_line(clip, tmp_path):
    for address, words in ((f"tcp://127.0.0.1:{free_port()}", "cannot reach the Dask scheduler"),
                           ("tcp://127.0.0.1:port", "bad --scheduler")):
        started = time.monotonic()
        result = subprocess.run([tool_path(), "cluster", "apply", "wave", clip, str(tmp_path / "out.mkv"),
                                 "--scheduler", address], capture_output=True, text=True)
        assert result.returncode == 1
        assert time.monotonic() - started < 8
        lines = result.stderr.strip().splitlines()
        assert len(lines) == 1 and words in lines[0], result.stderr
    assert os.listdir(tmp_path) == []


def test_a_scheduler_that_dies_mid_render_is_named(clip, tmp_path, held_tool, capsys):
    processes = DaskProcesses(1, tmp_path / "dask")
    try:
        result = {}
        render = threading.Thread(target=lambda: result.setdefault("code", cluster.main([
            "apply", "Wave", clip, str(tmp_path / "out.mkv"), "--tool", held_tool.path, "--segment-frames", "4",
            "--scheduler", processes.address, "-q"])))
        render.start()
        held_tool.started()
        processes.scheduler.kill()
        render.join(timeout=90)
        assert not render.is_alive()
    finally:
        processes.stop()
    assert result["code"] == 1
    error = capsys.readouterr().err.strip()
    assert "scheduler" in error and "went away" in error and "dspfx-part" not in error, error
    assert not (tmp_path / "out.mkv").exists()


def test_outputs_the_cluster_cannot_write_fail_before_anything_is_sent(clip, tmp_path, capsys, held_tool):
    # Nothing listens at this address: any of these reaching Dask would say so.
    nowhere = f"tcp://127.0.0.1:{free_port()}"
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(stat.S_IRUSR | stat.S_IXUSR)
    cases = [(tmp_path / "out.png", "not pictures"), (tmp_path / "o%03d.png", "not pictures"),
             (tmp_path / "out.bgra", "not raw streams"), (tmp_path, "not pipes, devices or folders"),
             (tmp_path / "no" / "out.mkv", "does not exist"),
             (tmp_path / "out.mkv", "is not there or cannot run")]
    if os.geteuid() != 0:
        cases.append((locked / "out.mkv", "Permission denied"))
    for output, words in cases:
        # A missing tool, without a scheduler: found before a cluster starts.
        where = ["--tool", str(tmp_path / "missing-tool")] if words.startswith("is not there") else \
            ["--scheduler", nowhere]
        started = time.monotonic()
        assert cluster.main(["apply", "wave", clip, str(output), "-q", *where]) == 1
        assert time.monotonic() - started < 5
        error = capsys.readouterr().err.strip()
        assert len(error.splitlines()) == 1 and words in error, (output, error)
    locked.chmod(0o755)
    assert sorted(os.listdir(tmp_path)) == ["held", "locked"] and os.listdir(locked) == []


def test_a_worker_without_the_tool_is_found_before_any_work(clip, tmp_path, capsys):
    processes = DaskProcesses(1, tmp_path / "dask")
    try:
        assert cluster.main(["apply", "wave", clip, str(tmp_path / "out.mkv"), "--scheduler", processes.address,
                             "--tool", "/nonexistent/dspfx", "-q"]) == 1
        with distributed.Client(processes.address) as client:
            # No task reached the scheduler.
            assert client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) == 0
    finally:
        processes.stop()
    assert "/nonexistent/dspfx is not there or cannot run on the worker" in capsys.readouterr().err


def test_the_tool_beside_the_package_comes_before_path(tmp_path):
    # A dspfx on PATH that is not this build's.
    decoy = tmp_path / "bin" / "dspfx"
    decoy.parent.mkdir()
    decoy.write_text("#!/bin/sh\nexit 1\n")
    decoy.chmod(0o755)
    environment = {k: v for k, v in os.environ.items() if k != "DSPFX_TOOL"}
    environment["PATH"] = f"{decoy.parent}:/usr/bin:/bin"
    code = ("import sys; sys.path.insert(0, sys.argv[1]); from dspfx import cluster; "
            "print(cluster.find_tool(cluster.tool_candidates()))")
    found = subprocess.run([sys.executable, "-I", "-c", code, PACKAGE], env=environment, capture_output=True,
                           text=True, check=True).stdout.strip()
    build = os.path.dirname(PACKAGE)
    if os.path.isfile(os.path.join(build, "dspfx")):  # the build tree (installed: PREFIX/bin/dspfx)
        assert found == os.path.join(build, "dspfx")
    environment["DSPFX_TOOL"] = str(decoy)
    named = subprocess.run([sys.executable, "-I", "-c", code, PACKAGE], env=environment, capture_output=True,
                           text=True, check=True).stdout.strip()
    assert named == str(decoy)


def test_defaults_count_the_processors_this_process_may_use(tmp_path):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 8:
        pytest.skip("needs 8 processors")
    code = ("import sys; sys.path.insert(0, sys.argv[1]); from dspfx import cluster; "
            "print(cluster.usable_processors(), cluster.default_workers())")
    out = subprocess.run(["taskset", "-c", ",".join(map(str, allowed[:8])), sys.executable, "-I", "-c", code,
                          PACKAGE], capture_output=True, text=True, check=True).stdout.split()
    assert out == ["8", "2"]
    # The tool's own default, as dspfx bench shows it.
    bench = subprocess.run(["taskset", "-c", ",".join(map(str, allowed[:3])), tool_path(), "bench", "--effects",
                            "solarize", "--size", "16x16", "--seconds", "0.001", "--json"],
                           capture_output=True, text=True, check=True).stdout
    assert [r["threads"] for r in json.loads(bench)["effects"][0]["results"]] == [1, 3]


def test_pinned_workers_get_their_own_processors_unpinned_ones_share(clip, tmp_path, held_tool):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 6:
        pytest.skip("needs 6 processors")
    held_tool.release()
    cases = [([allowed[0:2], allowed[2:5]], "2"),  # two machines: the fewer processors of the two
             ([allowed[0:6], allowed[0:6]], "3")]  # one machine's six shared by two workers
    for sets, threads in cases:
        processes = DaskProcesses(len(sets), tmp_path / f"dask{threads}", cpu_sets=sets)
        try:
            assert cluster.main(["apply", "Wave", clip, str(tmp_path / "out.mkv"), "--tool", held_tool.path,
                                 "--scheduler", processes.address, "-q"]) == 0
        finally:
            processes.stop()
        given = {tuple(a[a.index("--threads") + 1:a.index("--threads") + 2]) for a in held_tool.arguments()}
        assert given == {(threads,)}, (sets, given)
        for name in os.listdir(os.path.dirname(held_tool.path) + "/started"):
            os.remove(os.path.join(os.path.dirname(held_tool.path), "started", name))
