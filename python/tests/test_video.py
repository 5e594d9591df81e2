"""Video files in Python: dspfx.read and dspfx.Writer against dspfx apply.

A few lines of Python that read a clip, apply an Effect frame by frame and
write it must give the file the tool writes: the same video frames, the
same sound packets, the same timestamps and metadata. The comparisons use
encoders whose output is a function of their input alone (MPEG-4 part 2,
FFV1, VP9 and Opus): libx264's output here also depends on what the heap
held before (the same frames encoded twice in one process, or ffmpeg run
with MALLOC_PERTURB_ set, give other packets), so no two runs of it can be
compared byte for byte."""

import json
import os
import subprocess

import numpy as np
import pytest

import dspfx

from conftest import run_tool


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True)


def framemd5(path, *options):
    """ffmpeg's checksums of a file's frames (or packets, with -c copy), with their times."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, *options, "-f", "framemd5", "-"],
                            capture_output=True, text=True, check=True)
    return [line for line in result.stdout.splitlines() if not line.startswith("#")]


def probe(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """2 s of H.264 + AAC at 30000/1001 frames/s, with a title."""
    path = str(tmp_path_factory.mktemp("video") / "in.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30000/1001", "-f", "lavfi",
           "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-metadata", "title=a test clip", path)
    return path


# (effect, output, the tool's encoder options, the order and dtype the
# script works in): sound copied into mp4 and mkv, decoded and encoded again
# for webm; PencilSketch draws random hatching, seeded by each frame's index;
# FFV1 (--lossless) keeps the rendered pixels themselves.
CASES = [
    ("solarize", "mp4", ["--codec", "mpeg4"], "bgra", "uint8"),
    ("pencilsketch", "mkv", ["--lossless"], "bgra", "uint8"),
    ("pencilsketch", "webm", [], "bgra", "uint8"),
    ("pencilsketch", "mkv", ["--lossless"], "rgb", "float32"),
    ("pencilsketch", "mp4", ["--codec", "mpeg4"], "rgba", "uint8"),
]


@pytest.mark.parametrize("effect,container,options,order,dtype", CASES)
def test_a_script_writes_the_tools_file(tool, clip, tmp_path, effect, container, options, order, dtype):
    by_tool = str(tmp_path / f"tool.{container}")
    by_script = str(tmp_path / f"script.{container}")
    run_tool(tool, "apply", effect, clip, by_tool, "--threads", "2", *options)

    settings = {"codec": "mpeg4"} if "mpeg4" in options else {"lossless": True} if "--lossless" in options else {}
    fx = dspfx.Effect(effect, threads=2, order=order)
    with dspfx.read(clip, order=order, dtype=dtype, threads=2) as reader, \
            dspfx.Writer(by_script, like=reader, threads=2, **settings) as writer:
        for i, frame in enumerate(reader):
            writer.write(fx.apply(frame, index=i))

    # The decoded pictures, byte for byte, with their times.
    assert framemd5(by_script, "-map", "0:v") == framemd5(by_tool, "-map", "0:v")
    # Every packet of both streams (the sound's too), with pts, dts and duration.
    packets = framemd5(by_script, "-map", "0", "-c", "copy")
    assert packets == framemd5(by_tool, "-map", "0", "-c", "copy")
    assert any(line.startswith("1,") for line in packets), "the sound is missing"
    script, made = probe(by_script), probe(by_tool)
    assert script["format"].get("tags") == made["format"].get("tags")
    assert [s["codec_type"] for s in script["streams"]] == ["video", "audio"]
    assert script["streams"][0]["r_frame_rate"] == "30000/1001"
    if container == "mp4":  # (mkv and webm files carry a random identifier)
        with open(by_script, "rb") as a, open(by_tool, "rb") as b:
            assert a.read() == b.read()


@pytest.mark.parametrize("frames", [0, 10])
def test_the_sound_follows_the_frames_written(tool, clip, tmp_path, frames):
    """All frames read before any is written keep the whole sound; a script
    that stops after 10 frames keeps the sound of --frames 10."""
    by_tool, by_script = str(tmp_path / "tool.mp4"), str(tmp_path / "script.mp4")
    run_tool(tool, "apply", "solarize", clip, by_tool, "--codec", "mpeg4", *(["--frames", str(frames)] if frames else []))
    fx = dspfx.Effect("solarize")
    reader = dspfx.read(clip)
    if frames == 0:
        rendered = [fx.apply(frame, index=frame.index) for frame in reader]
        dspfx.write(by_script, rendered, like=reader, codec="mpeg4")
    else:
        with dspfx.Writer(by_script, like=reader, codec="mpeg4") as writer:
            for frame in reader:
                if frame.index == frames:
                    break
                writer.write(fx.apply(frame, index=frame.index))
        assert reader.read() is None  # closing the writer ended the reading
    assert framemd5(by_script, "-map", "0", "-c", "copy") == framemd5(by_tool, "-map", "0", "-c", "copy")


def test_the_reader_gives_the_frames_their_place_and_the_file_its_description(clip):
    reader = dspfx.read(clip)
    assert (reader.width, reader.height, reader.shape) == (96, 64, (64, 96, 4))
    assert reader.rate == dspfx._video._Fraction(30000, 1001)
    assert reader.frame_count == 60
    assert reader.metadata["title"] == "a test clip"
    assert reader.codec == "h264"
    assert reader.audio["codec"] == "aac" and reader.audio["sample_rate"] == 44100
    frames = list(reader)
    assert reader.read() is None
    assert [f.index for f in frames] == list(range(60))
    assert all(f.dtype == np.uint8 and f.shape == (64, 96, 4) and f.flags.c_contiguous for f in frames)
    times = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "frame=best_effort_timestamp,pkt_duration", "-of", "csv=p=0", clip],
                           capture_output=True, text=True, check=True).stdout.split()
    assert [(f.pts, f.duration) for f in frames] == [tuple(map(int, t.split(",")[:2])) for t in times]
    assert frames[30].time == pytest.approx(frames[30].pts * float(reader.time_base))
    assert (frames[0][..., 3] == 255).all()

    # The other orders and dtypes are the same pixels.
    for order, dtype in [("rgba", "uint8"), ("rgb", "uint8"), ("bgr", "float64"), ("rgba", "float32")]:
        other = list(dspfx.read(clip, order=order, dtype=dtype))
        assert len(other) == 60 and other[7].dtype == np.dtype(dtype) and other[7].index == 7
        channels = {"bgra": [0, 1, 2, 3], "rgba": [2, 1, 0, 3], "bgr": [0, 1, 2], "rgb": [2, 1, 0]}[order]
        expected = frames[7][..., channels]
        got = other[7] if dtype == "uint8" else np.round(other[7] * 255).astype(np.uint8)
        np.testing.assert_array_equal(got, expected)


def test_a_writer_without_a_reader_writes_frames_at_its_rate(tmp_path):
    path = str(tmp_path / "made.mkv")
    rng = np.random.default_rng(3)
    frames = [rng.integers(0, 256, size=(24, 40, 3), dtype=np.uint8) for _ in range(5)]
    assert dspfx.write(path, frames, rate=10, order="rgb", lossless=True) == 5
    back = dspfx.read(path, order="rgb")
    assert back.rate == 10 and back.audio is None
    again = list(back)
    assert [f.time for f in again] == pytest.approx([0.0, 0.1, 0.2, 0.3, 0.4])
    for made, read in zip(frames, again, strict=True):
        np.testing.assert_array_equal(read, made)

    # Frames are encoded after write() returns, from a copy: a buffer
    # refilled for each frame gives each frame.
    path = str(tmp_path / "refilled.mkv")
    buffer = np.empty_like(frames[0])
    with dspfx.Writer(path, order="rgb", lossless=True) as writer:
        for frame in frames:
            buffer[...] = frame
            writer.write(buffer)
            buffer[...] = 0
    for made, read in zip(frames, dspfx.read(path, order="rgb"), strict=True):
        np.testing.assert_array_equal(read, made)


def test_failures_leave_no_file(tmp_path, clip):
    with pytest.raises(FileNotFoundError):
        dspfx.read(tmp_path / "missing.mp4")
    with pytest.raises(OSError):
        dspfx.read(__file__)  # not a video
    out = tmp_path / "out.mp4"
    reader = dspfx.read(clip)
    with pytest.raises(ValueError, match="96x64"):
        with dspfx.Writer(out, like=reader) as writer:
            writer.write(next(reader))
            writer.write(np.zeros((10, 10, 4), np.uint8))
    with pytest.raises(ValueError, match="channels"):
        with dspfx.Writer(out, like=reader) as writer:
            writer.write(np.zeros((64, 96, 3), np.uint8))
    with pytest.raises(ValueError, match="no frame"):
        dspfx.write(out, [], like=reader)
    with pytest.raises(ValueError, match="rate or like"):
        dspfx.Writer(out, like=reader, rate=25)
    with pytest.raises(ValueError, match="order"):
        dspfx.read(clip, order="argb")
    assert os.listdir(tmp_path) == []
