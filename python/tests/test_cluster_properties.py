"""Property tests of how the cluster builds a task's command: whatever the
names, options and segments, every file a task receives lands in its own
folder under a name of its own, the tool's arguments hold the user's values
as single arguments in their places, and the frame numbers cover the
render exactly once."""

import os
import tempfile

os.environ.setdefault("HYPOTHESIS_STORAGE_DIRECTORY", os.path.join(tempfile.gettempdir(), "dspfx-hypothesis"))

import pytest  # noqa: E402
from hypothesis import example, given, settings, strategies as st  # noqa: E402

pytest.importorskip("distributed", reason="python3-distributed is not installed")
from dspfx import cluster  # noqa: E402

BASE = settings(deadline=None, max_examples=300)
if os.environ.get("CI"):
    BASE = settings(BASE, derandomize=True, database=None)

# File names as users have them, and as an attacker would pick them.
names = st.one_of(st.sampled_from(["..", ".", "", "-rf", "--module=x.so", "{part}", "a b.mp4", "clip.mp4",
                                   "clip.tar.gz", "x.m\u00e9v", ".hidden", "x.mp4;rm -rf ~", "\u00e9t\u00e9.mkv"]),
                  st.text(min_size=0, max_size=24).filter(lambda t: "/" not in t and "\0" not in t))
values = st.text(min_size=0, max_size=16).filter(lambda t: "\0" not in t)


@BASE
@given(files=st.dictionaries(st.sampled_from(["input0", "input1", "segment"]), names, min_size=1),
       part=names)
@example(files={"input0": "clip.mp4", "input1": "clip.mp4"}, part="out.mkv")
@example(files={"input0": "..", "segment": "."}, part="..")
def test_every_file_of_a_task_has_a_name_of_its_own_in_the_task_folder(files, part):
    folder = "/scratch/dspfx-part-abc"
    paths = cluster._task_paths(folder, {name: (file_name, b"") for name, file_name in files.items()})
    paths["part"] = os.path.join(folder, cluster._local_name("part", part))
    assert len(set(paths.values())) == len(paths), paths
    for path in paths.values():
        assert os.path.dirname(path) == folder and os.path.normpath(path) == path, path
        assert not os.path.basename(path).startswith(("-", ".")), path
    # The extension is kept where it is a plain one, so the tool sees the kind.
    for name, file_name in files.items():
        extension = os.path.splitext(file_name)[1]
        if extension[1:].isascii() and extension[1:].isalnum():
            assert paths[name].endswith(extension)


@BASE
@given(kind=st.sampled_from(["apply", "transition"]),
       params=st.lists(st.tuples(st.sampled_from(["amplitude", "period", "{part}", "-q"]), values), max_size=4),
       threads=st.one_of(st.none(), st.integers(1, 256)),
       total=st.integers(1, 400), length=st.integers(1, 120),
       keyed=st.booleans(), frames=st.integers(1, 60))
def test_task_arguments_keep_the_users_values_and_cover_every_frame_once(kind, params, threads, total, length,
                                                                       keyed, frames):
    options = []
    for name, value in params:
        options += ["-p", f"{name}={value}"]
    job = cluster.Job(kind, "Wave", ["in0.mp4", "in1.mp4"][:1 if kind == "apply" else 2], "out.mkv", options,
                      frames=frames)
    count = total if kind == "apply" else frames
    ranges = cluster.plan_ranges(count, length)
    job.segments = [cluster.Segment(k, s, c, f"seg{k}.mkv" if keyed and kind == "apply" else None)
                    for k, (s, c) in enumerate(ranges)]
    covered = []
    for segment in job.segments:
        arguments, files = cluster._task_arguments(job, segment, job.inputs, threads, ".mkv")
        assert arguments[0] == kind and arguments[1] == "Wave"
        # Placeholders are whole arguments naming files the task receives;
        # a user's value that looks like one stays a value after -p.
        substituted = cluster._substitute(arguments, {name: f"/t/{name}" for name in list(files) + ["part"]})
        for name in files:
            assert substituted.count(f"/t/{name}") == 1
        assert substituted.count("/t/part") == 1
        user = [a for k, a in enumerate(arguments) if k > 0 and arguments[k - 1] == "-p"]
        assert user == [f"{name}={value}" for name, value in params]
        if threads:
            assert arguments[arguments.index("--threads") + 1] == str(threads)
        start = int(arguments[arguments.index("--start" if "--start" in arguments else "--index") + 1])
        if segment.source:
            end = start + segment.count  # the segment's file holds its frames
        elif "--frames" in arguments and kind == "apply":
            end = start + int(arguments[arguments.index("--frames") + 1])
        elif "--count" in arguments:
            end = start + int(arguments[arguments.index("--count") + 1])
        else:
            end = count  # the last range runs to the end
        covered.extend(range(start, end))
    assert covered == list(range(count))
