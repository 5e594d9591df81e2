"""Rendering a video over a Dask cluster.

    python3 -m dspfx.cluster apply EFFECT INPUT OUTPUT [options]
    python3 -m dspfx.cluster transition EFFECT A B OUTPUT --frames N [options]

The input is cut into segments: at keyframes (each segment a stream copy
of its groups of pictures), or by exact frame ranges of the whole input
(--split frames). Each segment is one Dask task that runs the dspfx tool on
the worker: it decodes the segment, renders it (frame i of the render seeded
from the seed and i alone, so a segment gives the frames a one-process
render gives there) and encodes it with the output's codec. The parts are
joined by stream copy, in order, with the source's sound and metadata, under
a temporary name in the output's folder that becomes the output only when
everything worked. A transition edit is cut by ranges of its output frames;
its sound is the edit's crossfade, which the first part carries.

Without --shared, segments and parts travel through Dask as bytes; with
--shared DIR (a folder every worker reaches at the same path), they are
files in DIR. Dask runs the tasks of a lost worker again elsewhere; a task
that fails (the tool's error) stops the render with that error.

The cluster this starts itself (without --scheduler) listens on 127.0.0.1
only, unless --listen names another address.
"""

import argparse
import ctypes
import fcntl
import math
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import warnings
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Dict, List, Optional

DEFAULT_SEGMENT_FRAMES = 100
# Filter options passed to the tool as they are, with the number of values each takes.
PASSED_OPTIONS = {"--seed": 1, "--level": 1, "--format": 1, "--field": 1, "--aspect": 1, "--codec": 1, "--crf": 1,
                  "--lossless": 0, "--module-alpha": 0, "--no-autorotate": 0}


class ClusterError(Exception):
    """A render that cannot start or that stopped; the message says why."""


def usable_processors():
    """The processors this process may run on (its affinity set), which on a
    shared or pinned machine are fewer than the machine has."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _missing_dask():
    return ClusterError(f"Dask's distributed scheduler is not installed for {sys.executable} "
                        "(Debian: python3-distributed and python3-dask)")


@dataclass
class Segment:
    """One task's share: output frames start to start + count - 1 (count 0:
    to the end), from `source` (a keyframe segment's file or the input)."""

    number: int
    start: int
    count: int
    source: Optional[str] = None  # a keyframe segment file; None: the whole input


@dataclass
class Job:
    kind: str  # "apply" or "transition"
    effect: str
    inputs: List[str]
    output: str
    tool_options: List[str]
    frames: int = 0  # a transition's length
    segments: List[Segment] = field(default_factory=list)


# ---- probing and cutting the input (on the client) ----

def _run(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise ClusterError(f"{what} failed: {result.stderr.strip() or ' '.join(map(shlex.quote, command))}")
    return result.stdout


def video_frames(path):
    """The frames of the first video stream in display order as (count,
    display indexes of the keyframes, times in seconds). Packets the
    container marks as discarded (cut off by an edit list) are no frames:
    a decoder drops them, and so does the tool."""
    out = _run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,flags",
                "-of", "csv=p=0", path], f"reading {path}")
    packets = []
    for n, line in enumerate(out.split()):
        pts, dts, flags = (line.split(",") + ["", "", ""])[:3]
        if "D" in flags:
            continue
        stamp = pts if pts not in ("", "N/A") else dts
        packets.append((float(stamp) if stamp not in ("", "N/A") else float(n), "K" in flags))
    if not packets:
        raise ClusterError(f"{path} holds no video frame")
    order = sorted(range(len(packets)), key=lambda k: packets[k][0])
    place = {k: i for i, k in enumerate(order)}
    keys = sorted(place[k] for k, (_, key) in enumerate(packets) if key)
    return len(packets), keys, [packets[k][0] for k in order]


def plan_ranges(total, segment_frames, cuts=None):
    """(start, count) pairs covering 0..total-1, each about segment_frames
    long, starting only at the given cut points when there are any."""
    points = sorted(set(cuts)) if cuts else list(range(0, total, segment_frames))
    if not points or points[0] != 0:
        points = [0] + points
    starts = [0]
    for p in points[1:]:
        if p - starts[-1] >= segment_frames and p < total:
            starts.append(p)
    ends = starts[1:] + [total]
    return [(s, e - s) for s, e in zip(starts, ends)]


def has_display_matrix(path):
    """Whether the first video stream carries a display matrix (a phone
    clip's rotation). Matroska segments drop it, so such a clip is split by
    frame ranges of the input itself."""
    out = _run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream_side_data=side_data_type",
                "-of", "csv=p=0", path], f"reading {path}")
    return "Display Matrix" in out


def cut_at_keyframes(path, ranges, folder):
    """Stream copies of the input's video, one file per range (each starting
    at a keyframe), in `folder`; None when the copies do not hold exactly the
    ranges' frames (open groups of pictures, packets holding two frames)."""
    # Matroska keeps every packet's timestamp as it was.
    pattern = os.path.join(folder, "segment-%05d.mkv")
    command = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-map", "0:v:0", "-c", "copy",
               "-avoid_negative_ts", "disabled", "-f", "segment", "-segment_format", "matroska", "-reset_timestamps", "0"]
    if len(ranges) > 1:
        command += ["-segment_frames", ",".join(str(start) for start, _ in ranges[1:])]
    else:
        command += ["-segment_time", "1e9"]
    _run(command + [pattern], f"cutting {path} at its keyframes")
    files = [pattern % k for k in range(len(ranges))]
    if os.path.exists(pattern % len(ranges)) or not all(os.path.exists(file) for file in files):
        return None
    # One probe a segment, at once: each is mostly the probe's start-up.
    with ThreadPoolExecutor(max_workers=usable_processors()) as pool:
        counts = list(pool.map(lambda file: video_frames(file)[0], files))
    if counts != [count for _, count in ranges]:
        return None
    return files


# ---- the task (on a worker) ----

def tool_candidates(tool=None):
    """Where to look for the dspfx tool, in order: the one named (--tool or
    DSPFX_TOOL), else the one beside this package (the build tree's
    build/dspfx beside build/python/dspfx, or PREFIX/bin/dspfx beside
    PREFIX/lib/python3/dist-packages/dspfx), else dspfx on PATH."""
    tool = tool or os.environ.get("DSPFX_TOOL")
    if tool:
        return [tool]
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.normpath(os.path.join(here, os.pardir, os.pardir, "dspfx")),
            os.path.normpath(os.path.join(here, os.pardir, os.pardir, os.pardir, os.pardir, "bin", "dspfx")),
            "dspfx"]


def find_tool(candidates):
    """The first of the candidates that is an executable file here (a bare
    name is looked up on PATH), or None."""
    for candidate in candidates:
        if os.sep in candidate:
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return os.path.abspath(candidate)
        else:
            found = shutil.which(candidate)
            if found:
                return found
    return None


def _tool_failed(command, result):
    message = result.stderr.strip().splitlines()
    return RuntimeError(message[-1] if message else f"{command[0]} exited with {result.returncode}")


def _held(data):
    return data


def _substitute(arguments, files):
    return [files[a[1:-1]] if a.startswith("{") and a.endswith("}") and a[1:-1] in files else a
            for a in arguments]


_PR_SET_PDEATHSIG = 1
try:
    _libc = ctypes.CDLL(None, use_errno=True)
    _prctl = _libc.prctl
except (OSError, AttributeError):
    _prctl = None


def _dies_with(parent):
    """What the tool's process runs before it starts: the kernel kills it
    when the thread that started it ends (the worker killed, or exiting
    mid-task), so no render goes on as an orphan. The worker's thread waits
    for the tool, so it does not end first in normal running."""
    if _prctl is None:
        return None

    def setup():
        _prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != parent:  # the worker died before the line above
            os._exit(1)

    return setup


def _run_tool(command):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          preexec_fn=_dies_with(os.getpid()))


PART_PREFIX = "dspfx-part-"


class TaskFolder:
    """A folder of one task's files in `base`, beside a lock file the task
    holds while it runs. A worker killed mid-task cannot remove its folder,
    but the kernel drops its lock: the next task to start in that base
    removes every folder whose lock nobody holds, so the parts of dead
    workers do not pile up."""

    def __init__(self, base=None):
        self.base = base or tempfile.gettempdir()
        sweep_dead_parts(self.base)
        while True:
            handle, self.lock = tempfile.mkstemp(prefix=PART_PREFIX, suffix=".lock", dir=self.base)
            fcntl.flock(handle, fcntl.LOCK_EX)
            self.path = self.lock[:-len(".lock")]
            try:
                # Swept between making and locking it: another name.
                if os.fstat(handle).st_ino == os.stat(self.lock).st_ino:
                    os.mkdir(self.path, 0o700)
                    break
            except FileNotFoundError:
                pass
            except FileExistsError:
                os.unlink(self.lock)
            os.close(handle)
        self.handle = handle

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        os.unlink(self.lock)
        os.close(self.handle)


def sweep_dead_parts(base):
    """Removes the task folders in base (and their locks) that belong to
    this user and whose task is gone."""
    try:
        names = os.listdir(base)
    except OSError:
        return
    for name in names:
        if not (name.startswith(PART_PREFIX) and name.endswith(".lock")):
            continue
        lock = os.path.join(base, name)
        try:
            handle = os.open(lock, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            if os.fstat(handle).st_uid != os.getuid():
                continue
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                continue  # a running task holds it
            folder = lock[:-len(".lock")]
            if os.path.isdir(folder) and not os.path.islink(folder):
                shutil.rmtree(folder, ignore_errors=True)
            os.unlink(lock)
        except OSError:
            pass
        finally:
            os.close(handle)


def render_part(tool, arguments, files, part_name, shared, scratch=None):
    """Runs the tool (the first of the candidates `tool` found on this
    worker) with `arguments`, in which the argument {NAME} stands for the
    file of files[NAME] and {part} for the part to write. With shared, files
    are paths in the shared folder and the part is written beside them
    (under a name of its own, so a task run again after a lost worker writes
    another); otherwise files hold bytes, written to a task folder in
    scratch (default: the worker's temporary folder), and the part comes
    back as bytes."""
    program = find_tool(tool)
    if program is None:
        raise RuntimeError(f"no dspfx tool on {socket.gethostname()} (looked for {', '.join(tool)})")
    if shared:
        folder = os.path.dirname(part_name)
        part = os.path.join(folder, f".{uuid.uuid4().hex}-{os.path.basename(part_name)}")
        command = [program] + _substitute(arguments, dict(files, part=part))
        result = _run_tool(command)
        if result.returncode != 0:
            raise _tool_failed(command, result)
        return part
    with TaskFolder(scratch) as folder:
        paths = {}
        for name, (file_name, data) in files.items():
            paths[name] = os.path.join(folder, file_name)
            with open(paths[name], "wb") as f:
                f.write(data)
        part = os.path.join(folder, part_name)
        command = [program] + _substitute(arguments, dict(paths, part=part))
        result = _run_tool(command)
        if result.returncode != 0:
            raise _tool_failed(command, result)
        with open(part, "rb") as f:
            return f.read()


def _worker_processors():
    """This worker's machine and the processors it may run on."""
    return socket.gethostname(), sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else \
        list(range(os.cpu_count() or 1))


# ---- the render (on the client) ----

class Progress:
    """Frames done of all, frames per second and time left, drawn on a
    terminal (standard error unless `stream` names another)."""

    def __init__(self, total, label, enabled, stream=None):
        self.stream = stream or sys.stderr
        self.total, self.label, self.enabled = total, label, enabled
        self.started = time.monotonic()

    def update(self, done):
        if not self.enabled:
            return
        width = 30
        filled = width * done // max(self.total, 1)
        seconds = time.monotonic() - self.started
        fps = done / seconds if seconds > 0 else 0.0
        left = int((self.total - done) / fps + 0.5) if fps > 0 else 0
        line = f"{done}/{self.total} frames  {fps:.1f} fps"
        if done:
            line += f"  {left // 60}:{left % 60:02d} left"
        self.stream.write(f"\r{self.label} [{'#' * filled}{' ' * (width - filled)}] {line} ")
        self.stream.flush()

    def finish(self):
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()


def _temporary_output(output):
    folder = os.path.dirname(os.path.abspath(output))
    name, extension = os.path.splitext(os.path.basename(output))
    return os.path.join(folder, f".{name}.tmp-{uuid.uuid4().hex[:8]}{extension}")


def _start_time(path):
    """The time of the first frame of the file's video, in seconds."""
    out = _run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#16", "-show_entries",
                "packet=pts_time", "-of", "csv=p=0", path], f"reading {path}")
    times = [float(t) for t in out.split() if t not in ("", "N/A")]
    if not times:
        raise ClusterError(f"{path} holds no video frame")
    return min(times)


def join_parts(parts, sound, output, places=None, starts=None):
    """Joins the parts' video by stream copy, in order, with the audio and
    the container metadata of `sound` (the source, or a transition's sound
    taken from its first part), into a temporary file beside the output,
    then renames it. places: where each part's first frame goes in the
    sound's timeline (seconds); default: where the part itself says.
    starts: the parts' first frame times (seconds), if known."""
    folder = os.path.dirname(parts[0])
    listing = os.path.join(folder, "parts.txt")
    # Each part keeps the timestamps its frames have in the whole render:
    # the concat demuxer counts a part's time from its inpoint (its first
    # frame) and places it at the sum of the durations before it; the whole
    # goes to the first part's place, and the muxer then shifts everything
    # as the tool's did.
    starts = starts or [_start_time(part) for part in parts]
    places = places or starts
    with open(listing, "w") as f:
        for k, part in enumerate(parts):
            f.write("file '" + os.path.abspath(part).replace("'", "'\\''") + "'\n")
            f.write(f"inpoint {starts[k]:.6f}\n")
            if k + 1 < len(parts):
                f.write(f"duration {places[k + 1] - places[k]:.6f}\n")
    temporary = _temporary_output(output)
    base = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-copyts", "-itsoffset", f"{places[0]:.6f}", "-f", "concat",
            "-safe", "0", "-i", listing, "-i", sound,
            "-map", "0:v", "-map", "1:a?", "-map_metadata", "1", "-c:v", "copy"]
    try:
        # The sound as it is, else encoded for the container (as the tool does).
        result = subprocess.run(base + ["-c:a", "copy", temporary], capture_output=True, text=True)
        if result.returncode != 0:
            result = subprocess.run(base + [temporary], capture_output=True, text=True)
        if result.returncode != 0:
            raise ClusterError(f"joining the parts into {output} failed: {result.stderr.strip()}")
        os.replace(temporary, output)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)




def check_scheduler(address):
    """Fails in a second with one line when nothing answers at a TCP
    scheduler address (Dask itself retries until its timeout)."""
    from distributed.comm.addressing import parse_address, parse_host_port
    try:
        scheme, location = parse_address(address)
        if scheme not in ("tcp", "tls"):
            return
        host, port = parse_host_port(location, 8786)
    except (ValueError, TypeError) as error:
        raise ClusterError(f"bad --scheduler {address!r}: expected tcp://HOST:PORT ({error})") from None
    try:
        with socket.create_connection((host, port), timeout=5):
            pass
    except socket.gaierror as error:
        raise ClusterError(f"cannot reach the Dask scheduler at {address}: unknown host {host} "
                           f"({error.strerror})") from None
    except socket.timeout:
        raise ClusterError(f"cannot reach the Dask scheduler at {address}: no answer within 5 s") from None
    except OSError as error:
        raise ClusterError(f"cannot reach the Dask scheduler at {address}: "
                           f"{error.strerror or error}") from None


def _client(scheduler, workers, quiet, folder, listen="127.0.0.1"):
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        raise _missing_dask() from None
    if quiet:
        import logging
        logging.getLogger("distributed").setLevel(logging.ERROR)
    if scheduler:
        check_scheduler(scheduler)
        try:
            return Client(scheduler, timeout="10s"), None
        except Exception as error:  # Dask raises OSError, TimeoutError, ValueError, ...
            raise ClusterError(f"cannot connect to the Dask scheduler at {scheduler}: {error}") from None
    # The scheduler, its HTTP endpoints (no dashboard), the nannies and the
    # workers all listen on `listen` only; the workers' scratch files go to
    # a folder of the render's, removed with it.
    if ":" in listen:
        # Dask's HTTP endpoints take no IPv6 address to listen on, and
        # without one they listen on every interface.
        raise ClusterError(f"--listen {listen}: give an IPv4 address or a host name")
    host = listen
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host=host,
                               dashboard_address=f"{host}:0", worker_dashboard_address=f"{host}:0",
                               scheduler_kwargs={"dashboard": False}, silence_logs=50 if quiet else 30,
                               local_directory=folder)
    except (OSError, RuntimeError, ValueError) as error:
        raise ClusterError(f"cannot start a Dask cluster on {listen}: {error}") from None
    try:
        return Client(cluster), cluster
    except BaseException:
        cluster.close()
        raise


def default_workers():
    """One worker process per four processors this process may use (each
    renders with the processors it has)."""
    return max(1, usable_processors() // 4)


def check_effect(kind, effect, params, module, settings):
    """Fails, before anything is sent, on an unknown effect, one of the
    wrong kind, or a bad parameter or setting; returns the effect's name."""
    import dspfx
    values = {}
    for setting in params:
        if "=" not in setting:
            raise ClusterError(f"bad parameter setting '{setting}': expected NAME=VALUE")
        name, value = setting.split("=", 1)
        values[name] = value
    try:
        checked = dspfx.Effect(effect, module=module, **settings, **values)
    except (KeyError, ValueError, TypeError) as error:
        raise ClusterError(str(error.args[0] if isinstance(error, KeyError) and error.args else error)) from None
    if kind == "apply" and checked.is_transition:
        raise ClusterError(f"{checked.name} is a transition; use: transition {checked.name} A B OUTPUT --frames N")
    if kind == "transition" and not checked.is_transition:
        raise ClusterError(f"{checked.name} is a filter; use: apply {checked.name} INPUT OUTPUT")
    return checked.name


PICTURE_EXTENSIONS = (".png", ".jpg", ".jpeg")
RAW_EXTENSIONS = (".bgra", ".vuya", ".yuva444p", ".raw")


def check_output(output):
    """Fails unless the output names a video file in a folder this user can
    write: the parts are joined into a container, so pictures, frame
    patterns, raw streams and pipes are not outputs of the cluster."""
    name = os.path.basename(output)
    extension = os.path.splitext(name)[1].lower()
    if output == "-" or (os.path.exists(output) and not os.path.isfile(output)):
        raise ClusterError(f"{output}: the cluster writes video files, not pipes, devices or folders; "
                           "use dspfx apply for those")
    if "%" in name or extension in PICTURE_EXTENSIONS:
        raise ClusterError(f"{output}: the cluster writes video files (.mkv, .mp4, ...), not pictures; "
                           "use dspfx apply for pictures")
    if extension in RAW_EXTENSIONS:
        raise ClusterError(f"{output}: the cluster writes video files (.mkv, .mp4, ...), not raw streams; "
                           "use dspfx apply for raw output")
    if not extension:
        raise ClusterError(f"{output}: name the output as a video file (.mkv, .mp4, ...)")
    folder = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(folder):
        raise ClusterError(f"cannot write {output}: the folder {folder} does not exist")
    # The joined file is made beside the output, then renamed: try it.
    try:
        handle, probe = tempfile.mkstemp(prefix=".dspfx-cluster-", dir=folder)
    except OSError as error:
        raise ClusterError(f"cannot write {output}: {error.strerror or error} ({folder})") from None
    os.close(handle)
    os.remove(probe)


class Stopped(BaseException):
    """A signal that ends the render (SIGTERM, SIGHUP); like Ctrl-C, no
    error of the render's own catches it."""


def render(job: Job, *, tool=None, scheduler=None, workers=None, shared=None, split="keyframes",
           segment_frames=DEFAULT_SEGMENT_FRAMES, quiet=False, listen="127.0.0.1", progress=None):
    """Renders the job over Dask; the output appears only when complete.

    tool: the dspfx program (default: DSPFX_TOOL, else the one beside this
    package, else dspfx on PATH), checked on every worker before any work
    is sent. progress: True draws a progress bar in frames on standard
    error; default: when it is a terminal and not quiet."""
    try:
        from distributed import as_completed
    except ImportError:
        raise _missing_dask() from None
    for path in job.inputs:
        if not os.path.isfile(path):
            raise ClusterError(f"cannot open {path}: no such file")
    check_output(job.output)
    if shared and not os.path.isdir(shared):
        raise ClusterError(f"the shared folder {shared} does not exist")
    extension = os.path.splitext(job.output)[1]
    candidates = tool_candidates(tool)
    if not scheduler:
        # The LocalCluster's workers run on this machine: the tool found here.
        found = find_tool(candidates)
        if found is None:
            raise ClusterError(_no_tool(candidates, "here"))
        candidates = [found]

    # The frames, counted as the tool decodes them.
    if job.kind == "apply":
        total, keys, times = video_frames(job.inputs[0])
    else:
        count_a = video_frames(job.inputs[0])[0]
        count_b = video_frames(job.inputs[1])[0]
        if job.frames > min(count_a, count_b):
            raise ClusterError(f"the transition needs {job.frames} frames of each input; "
                               f"{job.inputs[0]} has {count_a}, {job.inputs[1]} {count_b}")
        total = count_a + count_b - job.frames

    work = tempfile.mkdtemp(prefix="dspfx-cluster-", dir=shared) if shared else tempfile.mkdtemp(prefix="dspfx-cluster-")
    scratch = None if scheduler else tempfile.mkdtemp(prefix="dspfx-dask-")
    client = cluster = probes = None
    futures = []
    try:
        client, cluster = _client(scheduler, workers or default_workers(), quiet, scratch, listen)
        try:
            found = client.run(find_tool, candidates)
        except Exception as error:  # what the worker raised, re-raised here
            raise ClusterError(f"the workers cannot run the renderer's tasks ({error}); every worker needs "
                               "the dspfx Python package and the dspfx tool") from None
        missing = [address for address, tool_found in found.items() if tool_found is None]
        if missing:
            raise ClusterError(_no_tool(candidates, "on the worker" + ("s " if len(missing) > 1 else " ") +
                                        ", ".join(missing)))
        slots, threads = _worker_shares(client, job.tool_options)

        # Inputs where the workers read them.
        if shared:
            inputs = []
            for k, path in enumerate(job.inputs):
                copy = os.path.join(work, f"input{k}{os.path.splitext(path)[1]}")
                try:
                    os.link(path, copy)
                except OSError:
                    shutil.copyfile(path, copy)
                inputs.append(copy)
        else:
            inputs = list(job.inputs)

        # The segments: no fewer than the tasks the cluster runs at once
        # where the frames allow, so that every worker has work.
        length = max(1, min(segment_frames, math.ceil(total / max(slots, 1))))
        if job.kind == "apply":
            ranges, files = None, None
            if split == "keyframes":
                at_keys = plan_ranges(total, length, keys)
                # Too few keyframes for the workers: exact frame ranges instead.
                if len(at_keys) >= min(slots, total) and not has_display_matrix(inputs[0]):
                    files = cut_at_keyframes(inputs[0], at_keys, work) if len(at_keys) > 1 else None
                    if files is not None or len(at_keys) == 1:
                        ranges = at_keys
            if ranges is None:
                ranges = plan_ranges(total, length)
            job.segments = [Segment(k, s, c, files[k] if files else None) for k, (s, c) in enumerate(ranges)]
        else:
            ranges = plan_ranges(total, length)
            # The last part runs to the end of the edit, whatever its length.
            job.segments = [Segment(k, s, 0 if k == len(ranges) - 1 else c) for k, (s, c) in enumerate(ranges)]

        scattered = {}
        if not shared:
            # Whole inputs go to the workers once, not once a task: each as
            # a task of its own (not scattered data), so that Dask can make
            # it again when the worker holding it is lost.
            for k, path in enumerate(inputs):
                if any(s.source is None for s in job.segments):
                    with open(path, "rb") as f:
                        scattered[k] = client.submit(_held, (os.path.basename(path), f.read()),
                                                     key=f"dspfx-input-{uuid.uuid4().hex[:12]}-{k}", pure=False)

        for segment in job.segments:
            arguments, files = _task_arguments(job, segment, inputs, threads, extension)
            part_name = os.path.join(work, f"part-{segment.number:05d}{extension}") if shared else \
                f"part{extension}"
            if shared:
                task_files = files
            else:
                task_files = {}
                for name, path in files.items():
                    if name.startswith("input") and int(name[5:]) in scattered:
                        task_files[name] = scattered[int(name[5:])]
                    else:
                        with open(path, "rb") as f:
                            task_files[name] = (os.path.basename(path), f.read())
            futures.append(client.submit(render_part, candidates, arguments, task_files, part_name, bool(shared),
                                         scratch, key=f"dspfx-part-{uuid.uuid4().hex[:12]}-{segment.number}",
                                         pure=False))

        drawn = Progress(total, f"dspfx cluster {job.effect}",
                         progress if progress is not None else not quiet and sys.stderr.isatty())
        parts: Dict[int, str] = {}
        # Each part's first frame time, probed while the others render.
        probes = ThreadPoolExecutor(max_workers=usable_processors())
        starts = {}
        index_of = {f.key: k for k, f in enumerate(futures)}
        done = 0
        drawn.update(0)
        for future in as_completed(futures):
            k = index_of[future.key]
            try:
                result = future.result()
            except Exception as error:
                drawn.finish()
                if _lost_scheduler(client, error):
                    raise ClusterError(_lost_scheduler_text(scheduler)) from None
                raise ClusterError(f"segment {k + 1} of {len(futures)} (frames from {job.segments[k].start}) "
                                   f"failed: {error}") from None
            if shared:
                parts[k] = result
            else:
                parts[k] = os.path.join(work, f"part-{k:05d}{extension}")
                with open(parts[k], "wb") as f:
                    f.write(result)
            future.release()
            starts[k] = probes.submit(_start_time, parts[k])
            segment = job.segments[k]
            done += segment.count or total - segment.start
            drawn.update(done)
        drawn.finish()
        ordered = [parts[k] for k in range(len(futures))]
        first_times = [starts[k].result() for k in range(len(futures))]
        if job.kind == "apply":
            join_parts(ordered, job.inputs[0], job.output, [times[s.start] for s in job.segments], first_times)
        else:
            # The edit's sound (the crossfade) is the first part's.
            sound = os.path.join(work, "sound.mka")
            _run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-copyts", "-i", ordered[0], "-map", "0:a?", "-c", "copy",
                  sound], "taking the edit's sound")
            join_parts(ordered, sound, job.output, starts=first_times)
    except (OSError, TimeoutError) as error:
        # What the connection to a scheduler that went away raises.
        if client is not None and _lost_scheduler(client, error):
            raise ClusterError(_lost_scheduler_text(scheduler)) from None
        raise
    finally:
        if probes is not None:
            probes.shutdown(wait=True, cancel_futures=True)
        # After a failure, the tasks still to run are dropped.
        try:
            pending = [future for future in futures if not future.done()]
            if client is not None and pending and client.status == "running":
                client.cancel(pending)
        except Exception:
            pass
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
        shutil.rmtree(work, ignore_errors=True)
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


def _no_tool(candidates, where):
    if len(candidates) == 1:
        return f"the dspfx tool {candidates[0]} is not there or cannot run {where} (--tool or DSPFX_TOOL names it)"
    return (f"no dspfx tool {where}: not beside the package ({', '.join(candidates[:-1])}) nor on PATH; "
            "name it with --tool or DSPFX_TOOL")


def _lost_scheduler(client, error):
    if type(error).__name__ in ("CancelledError", "FutureCancelledError", "CommClosedError"):
        return True
    return client.status != "running"


def _lost_scheduler_text(scheduler):
    where = f"the Dask scheduler at {scheduler}" if scheduler else "the Dask cluster this render started"
    return f"the render stopped: {where} went away (or cancelled the work) before every segment was rendered"


def _worker_shares(client, options):
    """The tasks the cluster runs at once, and the --threads of each task:
    as given, else the processors of a worker (its affinity set) shared by
    the tasks of every worker of its machine that may use them (the fewest
    of any worker), so pinned workers get their own processors and
    unpinned workers on one machine share its."""
    workers = client.scheduler_info()["workers"]
    slots = sum(worker.get("nthreads", 1) for worker in workers.values())
    if "--threads" in options or not workers:
        return slots, None
    places = client.run(_worker_processors)
    shares = []
    for address, worker in workers.items():
        if address not in places:
            continue
        machine, processors = places[address]
        mine = set(processors)
        sharing = sum(other.get("nthreads", 1) for other_address, other in workers.items()
                      if other_address in places and places[other_address][0] == machine and
                      mine & set(places[other_address][1]))
        shares.append(max(1, len(mine) // max(sharing, 1)))
    return slots, min(shares) if shares else None


def _task_arguments(job, segment, inputs, threads, extension):
    """The tool's arguments for one segment, with {input0}, {segment} and
    {part} standing for files, and the files they name."""
    options = list(job.tool_options) + ["-q"]
    if threads:
        options += ["--threads", str(threads)]
    if job.kind == "apply":
        if segment.source:
            files = {"segment": segment.source}
            arguments = ["apply", job.effect, "{segment}", "{part}", "--index", str(segment.start)]
        else:
            files = {"input0": inputs[0]}
            arguments = ["apply", job.effect, "{input0}", "{part}", "--start", str(segment.start)]
            # The last range runs to the end of the input, as one render of
            # it would, whatever a count of its packets said.
            if segment.number < len(job.segments) - 1:
                arguments += ["--frames", str(segment.count)]
    else:
        files = {"input0": inputs[0], "input1": inputs[1]}
        arguments = ["transition", job.effect, "{input0}", "{input1}", "{part}", "--frames", str(job.frames),
                     "--start", str(segment.start)]
        if segment.count:
            arguments += ["--count", str(segment.count)]
    return arguments + options, files


# ---- the command line ----

def _parser():
    parser = argparse.ArgumentParser(
        prog="dspfx cluster",
        description="Render a video with an effect, or a transition edit between two videos, over a Dask cluster.",
        epilog="Examples:\n"
               "  dspfx cluster apply wave in.mp4 out.mp4 -p amplitude=0.02\n"
               "  dspfx cluster apply glass in.mkv out.mkv --lossless --workers 4\n"
               "  dspfx cluster apply wave in.mp4 out.mp4 --scheduler tcp://10.0.0.5:8786 --shared /mnt/render\n"
               "  dspfx cluster transition spiral a.mp4 b.mp4 edit.mp4 --frames 25",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    def common(command):
        command.add_argument("-p", "--param", action="append", default=[], metavar="NAME=VALUE",
                             help="Parameter setting (repeatable)")
        command.add_argument("--seed", type=int, help="Random seed (default 0); frame i draws from it and i alone")
        command.add_argument("--threads", type=int, help="Module threads per task (default: the processors of a "
                             "machine shared by its worker processes)")
        command.add_argument("--level", type=int, help="Processing level")
        command.add_argument("--format", choices=["argb", "ayuv"], help="Module pixel format")
        command.add_argument("--field", type=int, choices=[0, 1, 2], help="0 whole frames, 1 first, 2 second field")
        command.add_argument("--aspect", metavar="W:H", help="Display aspect of non-square pixels")
        command.add_argument("--module-alpha", action="store_true", help="Keep the alpha the effect writes")
        command.add_argument("--no-autorotate", action="store_true",
                             help="Frames as stored, not turned upright as the clip's display matrix says")
        command.add_argument("--codec", help="Video encoder of the output")
        command.add_argument("--crf", type=int, help="Constant rate factor of the encoder")
        command.add_argument("--lossless", action="store_true", help="Lossless video (FFV1 in .mkv)")
        command.add_argument("--module", help="Effect module file (on the client, and passed to the workers' tool)")
        command.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                             help="A running Dask scheduler (default: a LocalCluster on this machine)")
        command.add_argument("--workers", type=int, help=f"Worker processes of the LocalCluster "
                             f"(default: one per four processors, here {default_workers()})")
        command.add_argument("--shared", metavar="DIR", help="A folder every worker reaches at the same path: "
                             "inputs and parts go through it instead of through Dask")
        command.add_argument("--segment-frames", type=int, default=DEFAULT_SEGMENT_FRAMES, metavar="N",
                             help=f"Frames a segment holds at least (default {DEFAULT_SEGMENT_FRAMES}; a keyframe "
                             "split waits for the next keyframe), or fewer where the workers would otherwise "
                             "stand idle")
        command.add_argument("--tool", help="The dspfx program on the workers (default: DSPFX_TOOL, else the tool "
                             "beside this package or build tree, else dspfx on PATH)")
        command.add_argument("--listen", metavar="ADDRESS", default="127.0.0.1",
                             help="The address the LocalCluster listens on (default 127.0.0.1: this machine only)")
        command.add_argument("-q", "--quiet", action="store_true", help="No progress bar and no warnings of Dask's")

    apply = commands.add_parser("apply", help="A filter over a video file")
    apply.add_argument("effect")
    apply.add_argument("input")
    apply.add_argument("output")
    apply.add_argument("--split", choices=["keyframes", "frames"], default="keyframes",
                       help="Cut at keyframes (each task gets its own stretch of the input), or by exact frame "
                       "ranges of the whole input (each task decodes up to its range)")
    common(apply)
    transition = commands.add_parser("transition", help="A transition edit from video A into video B")
    transition.add_argument("effect")
    transition.add_argument("a")
    transition.add_argument("b")
    transition.add_argument("output")
    transition.add_argument("--frames", type=int, required=True, help="Frames of the transition")
    common(transition)
    return parser


def _stop(number, frame):
    # Once: a second signal while cleaning up does not cut the clean-up short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    raise Stopped(signal.Signals(number).name)


def main(argv=None):
    args = _parser().parse_args(argv)
    handlers = {}
    if threading_is_main():
        # SIGTERM and SIGHUP end the render as Ctrl-C does: the cluster is
        # closed and every temporary file removed.
        for number in (signal.SIGTERM, signal.SIGHUP):
            handlers[number] = signal.signal(number, _stop)
    try:
        if args.segment_frames < 1:
            raise ClusterError("--segment-frames must be 1 or more")
        if args.workers is not None and args.workers < 1:
            raise ClusterError("--workers must be 1 or more")
        if args.command == "transition" and args.frames < 1:
            raise ClusterError("--frames N (1 or more) is required")
        settings = {}
        for name in ("seed", "level", "field", "format"):
            if getattr(args, name) is not None:
                settings[name] = getattr(args, name)
        if args.threads is not None:
            settings["threads"] = args.threads
        if args.aspect is not None:
            settings["aspect"] = args.aspect
        name = check_effect(args.command, args.effect, args.param, args.module, settings)
        options = []
        for setting in args.param:
            options += ["-p", setting]
        for option, values in PASSED_OPTIONS.items():
            value = getattr(args, option[2:].replace("-", "_"))
            if values == 0 and value:
                options.append(option)
            elif values == 1 and value is not None:
                options += [option, str(value)]
        if args.threads is not None:
            options += ["--threads", str(args.threads)]
        if args.module:
            options = ["--module", os.path.abspath(args.module)] + options
        inputs = [args.input] if args.command == "apply" else [args.a, args.b]
        job = Job(args.command, name, inputs, args.output, options, frames=getattr(args, "frames", 0))
        with warnings.catch_warnings():
            if args.quiet:
                warnings.simplefilter("ignore")
            render(job, tool=args.tool, scheduler=args.scheduler, workers=args.workers, shared=args.shared,
                   split=getattr(args, "split", "frames"), segment_frames=args.segment_frames, quiet=args.quiet,
                   listen=args.listen)
    except ClusterError as error:
        print(f"dspfx cluster: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("dspfx cluster: stopped (SIGINT); nothing was written", file=sys.stderr)
        return 130
    except Stopped as stopped:
        print(f"dspfx cluster: stopped ({stopped}); nothing was written", file=sys.stderr)
        return 128 + int(getattr(signal, str(stopped)))
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)
    return 0


def threading_is_main():
    return threading.current_thread() is threading.main_thread()


if __name__ == "__main__":
    # The tasks must be the package's functions, which workers import, not
    # this script's copies.
    from dspfx import cluster as _package

    sys.exit(_package.main())
