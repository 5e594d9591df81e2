"""bench/compare.py's own rules: children pinned within the CPUs it may
use, and thread marks taken from ffmpeg's filter flags."""

import os
import shutil
import subprocess
import sys

import pytest

COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "bench")


def run_compare(code, cpus=None):
    prefix = ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []
    return subprocess.run(prefix + [sys.executable, "-I", "-B", "-c", f"import sys; sys.path.insert(0, {COMPARE!r}); "
                                    f"import compare; {code}"], capture_output=True, text=True, check=True).stdout


def test_children_are_pinned_within_the_callers_cpus():
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 4:
        pytest.skip("needs 4 processors")
    # The caller's set does not start at CPU 0.
    mine = allowed[-3:]
    assert run_compare("print(compare.cpus(1)); print(compare.cpus(2)); print(compare.cpus(3))", mine).split() == \
        [str(mine[0]), f"{mine[0]},{mine[1]}", ",".join(map(str, mine))]


@pytest.mark.skipif(not shutil.which("ffmpeg"), reason="ffmpeg is not installed")
def test_thread_marks_follow_ffmpegs_filter_flags():
    code = ("t = compare.slice_threaded(); "
            "print(repr([compare.thread_mark(g, t) for g in sys.argv[1:]]))")
    graphs = ["lutrgb=r='if(gte(val,120),255-val,val)'", "frei0r=filter_name=cartoon",
              "avgblur=sizeX=8,lutrgb=r='if(gte(val,128),255,0)'", "xfade=transition=radial:duration=1:offset=0"]
    prefix = f"import sys; sys.path.insert(0, {COMPARE!r}); import compare; "
    out = subprocess.run([sys.executable, "-I", "-B", "-c", prefix + code, *graphs], capture_output=True, text=True,
                         check=True).stdout
    listing = subprocess.run(["ffmpeg", "-hide_banner", "-filters"], capture_output=True, text=True).stdout
    threaded = {f.split()[1] for f in listing.splitlines() if len(f.split()) > 2 and f.split()[0][1:2] == "S"}
    assert {"lutrgb", "xfade"} <= threaded and "frei0r" not in threaded  # what the marks below rest on
    expected = ["", " (1t)", "" if "avgblur" in threaded else " (1t: avgblur)", ""]
    assert eval(out) == expected
