"""Frames in the orders and dtypes users have them, against the module's own
BGRA bytes: the same picture, whatever way it comes in and goes out."""

import os
import subprocess
import sys

import numpy as np
import pytest

import dspfx
from conftest import picture

HEIGHT, WIDTH = 37, 53

# How each order's channels are taken from an RGBA picture.
CHANNELS = {"bgra": [2, 1, 0, 3], "rgba": [0, 1, 2, 3], "bgr": [2, 1, 0], "rgb": [0, 1, 2]}


def as_order(rgba, order):
    return np.ascontiguousarray(rgba[..., CHANNELS[order]])


def from_order(frame, order):
    """Back to RGBA bytes (alpha 255 for three channels)."""
    rgba = np.full(frame.shape[:2] + (4,), 255, np.uint8)
    rgba[..., CHANNELS[order]] = frame
    return rgba


def to_float(frame, dtype):
    return (frame / 255.0).astype(dtype)


# Colour effects, geometric ones, one that writes alpha and one that draws.
NAMES = ["Solarize", "Wave", "Halftone", "PencilSketch", "Tiles"]


@pytest.fixture(scope="module")
def rgba():
    return picture(7, HEIGHT, WIDTH)


@pytest.mark.parametrize("order", CHANNELS)
@pytest.mark.parametrize("dtype", [np.uint8, np.float32, np.float64])
@pytest.mark.parametrize("name", NAMES)
def test_every_order_and_dtype_renders_as_the_bgra_path(rgba, name, order, dtype):
    opaque = rgba.copy()
    if len(order) == 3:
        opaque[..., 3] = 255  # a three-channel picture is opaque
    expected = from_order(dspfx.Effect(name, threads=2).apply(as_order(opaque, "bgra")), "bgra")
    if len(order) == 3:
        expected[..., 3] = 255
    frame = as_order(rgba, order)
    if dtype is not np.uint8:
        frame = to_float(frame, dtype)
    got = dspfx.Effect(name, threads=2, order=order).apply(frame)
    assert got.shape == frame.shape and got.dtype == frame.dtype
    if dtype is not np.uint8:
        # bytes come back as b / 255 in the input's precision
        np.testing.assert_array_equal(got, to_float(as_order(expected, order), dtype))
        got = np.rint(got.astype(np.float64) * 255).astype(np.uint8)
    np.testing.assert_array_equal(from_order(got, order), expected)


@pytest.mark.parametrize("order", CHANNELS)
def test_transitions_and_out_in_every_order(rgba, order):
    b = picture(8, HEIGHT, WIDTH)
    if len(order) == 3:
        rgba, b = rgba.copy(), b.copy()
        rgba[..., 3] = b[..., 3] = 255
    spiral = dspfx.Effect("Spiral", threads=1)
    expected = from_order(spiral.apply(as_order(rgba, "bgra"), as_order(b, "bgra"), 0.4), "bgra")
    reordered = dspfx.Effect("Spiral", threads=1, order=order)
    # out= of another dtype, strided, and a frame given as a view
    big = np.zeros((HEIGHT, WIDTH * 2, len(order)), np.float32)
    out = big[:, ::2]
    a_view = np.ascontiguousarray(as_order(rgba, order)[::-1])[::-1]
    assert reordered.apply(a_view, as_order(b, order), 0.4, out=out) is out
    np.testing.assert_array_equal(out, to_float(as_order(expected, order), np.float32))
    assert (big[:, 1::2] == 0).all()
    # in place
    frame = as_order(rgba, order)
    reordered.apply(frame, as_order(b, order), 0.4, out=frame)
    np.testing.assert_array_equal(frame, as_order(expected, order))


# Strided views of every kind for a non-native order take the general path.
VIEWS = {
    "every other column": lambda f: f[:, ::2],
    "upside down": lambda f: f[::-1],
    "channels reversed twice": lambda f: f[..., ::-1][..., ::-1],
    "column-major": np.asfortranarray,
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("order,dtype", [("rgba", np.uint8), ("rgb", np.uint8), ("bgr", np.float64)])
def test_strided_frames_in_other_orders(rgba, view, order, dtype):
    frame = as_order(rgba, order)
    if dtype is not np.uint8:
        frame = to_float(frame, dtype)
    strided = view(frame)
    effect = dspfx.Effect("Wave", threads=1, order=order)
    np.testing.assert_array_equal(effect.apply(strided), effect.apply(np.ascontiguousarray(strided)))


def test_floats_become_bytes_by_the_documented_rounding():
    # x * 255 rounded to nearest with halves up, held to 0..1, NaN as 0.
    values = np.array([0.0, 0.5 / 255, 0.49999 / 255, 1.5 / 255, 127.5 / 255, 254.5 / 255, 1.0, -0.2, 7.0,
                       np.nan, np.inf, -np.inf, 0.3], np.float64)
    want = np.array([0, 1, 0, 2, 128, 255, 255, 0, 255, 0, 255, 0, 77], np.uint8)
    frame = np.zeros((1, len(values), 3), np.float64)
    frame[0, :, 0] = values
    # A transition at progress 0 gives its first picture back.
    fade = dspfx.Effect("Flocking", threads=1, order="rgb")
    got = fade.apply(frame, frame, 0.0)
    grey = np.zeros((1, len(values), 3), np.uint8)
    grey[0, :, 0] = want
    expected = fade.apply(grey, grey, 0.0)
    np.testing.assert_array_equal(expected, grey)
    np.testing.assert_array_equal(got, expected / 255.0)
    # float32 halves: 0.5 / 255 in single precision is just below or above; the
    # rule is exact arithmetic on the stored value.
    f32 = np.float32(0.5 / 255)
    want32 = np.uint8(np.floor(np.float64(f32) * 255 + 0.5))
    one = np.full((1, 1, 3), f32, np.float32)
    np.testing.assert_array_equal(fade.apply(one, one, 0.0), fade.apply(np.full((1, 1, 3), want32, np.uint8),
                                                                         np.full((1, 1, 3), want32, np.uint8),
                                                                         0.0) / np.float32(255))


def test_format_names_the_bytes_in_memory(rgba):
    frame = as_order(rgba, "bgra")
    assert dspfx.Effect("Glass", format="bgra").format == "argb"
    assert dspfx.Effect("Glass", format="vuya").format == "ayuv"
    np.testing.assert_array_equal(dspfx.Effect("Glass", threads=1, format="bgra").apply(frame),
                                  dspfx.Effect("Glass", threads=1).apply(frame))
    np.testing.assert_array_equal(dspfx.Effect("Glass", threads=1, format="vuya").apply(frame),
                                  dspfx.Effect("Glass", threads=1, format="ayuv").apply(frame))


def grey_of(bgra_frame):
    """A BGRA frame's grey levels: (77 R + 150 G + 29 B + 128) / 256 rounded down."""
    b, g, r = (bgra_frame[..., k].astype(np.int32) for k in range(3))
    return ((77 * r + 150 * g + 29 * b + 128) >> 8).astype(np.uint8)


@pytest.mark.parametrize("dtype", [np.uint8, np.float32, np.float64])
@pytest.mark.parametrize("name", ["Wave", "Solarize", "Halftone", "Tiles"])
def test_grey_frames_render_as_opaque_grey_pictures(rgba, name, dtype):
    levels = rgba[..., 1].copy()
    as_bgra = np.repeat(levels[..., None], 4, axis=2)
    as_bgra[..., 3] = 255
    expected = grey_of(dspfx.Effect(name, threads=1).apply(as_bgra))
    frame = levels if dtype is np.uint8 else to_float(levels, dtype)
    got = dspfx.Effect(name, threads=1, order="rgb").apply(frame)  # the order does not matter
    assert got.shape == frame.shape and got.dtype == frame.dtype
    want = expected if dtype is np.uint8 else to_float(expected, dtype)
    np.testing.assert_array_equal(got, want)
    # A picture that stays grey keeps its levels exactly.
    if name == "Wave":
        np.testing.assert_array_equal(expected, dspfx.Effect(name, threads=1).apply(as_bgra)[..., 0])
    # Strided grey frames, and transitions.
    np.testing.assert_array_equal(dspfx.Effect(name, threads=1).apply(frame[::-1].copy()[::-1]), want)
    spiral = dspfx.Effect("Spiral", threads=1)
    other = rgba[..., 2].copy()
    other_bgra = np.repeat(other[..., None], 4, axis=2)
    other_bgra[..., 3] = 255
    np.testing.assert_array_equal(spiral.apply(levels, other, 0.3), grey_of(spiral.apply(as_bgra, other_bgra, 0.3)))


# Every order and dtype through the package in a process of its own at a
# level DSPFX_CPU caps: the digest of the results.
LEVEL_SCRIPT = """
import hashlib, sys
import numpy as np
import dspfx
rng = np.random.default_rng(5)
digest = hashlib.sha256()
for order in ("bgra", "rgba", "bgr", "rgb"):
    for dtype in (np.uint8, np.float32, np.float64):
        # Rows long enough for every vector copy, with a remainder.
        frame = rng.integers(0, 256, size=(9, 77, len(order)), dtype=np.uint8)
        if dtype is not np.uint8:
            frame = (frame / 255.0).astype(dtype)
        digest.update(dspfx.Effect("Solarize", threads=1, order=order).apply(frame).tobytes())
print(digest.hexdigest())
"""


def test_every_cpu_level_converts_to_the_same_bytes():
    digests = {}
    for level in ("scalar", "sse2", ""):
        env = dict(os.environ, DSPFX_CPU=level, PYTHONPATH=os.pathsep.join(sys.path))
        result = subprocess.run([sys.executable, "-c", LEVEL_SCRIPT], env=env, capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        digests[level or "the processor's"] = result.stdout.strip()
    assert len(set(digests.values())) == 1, digests
