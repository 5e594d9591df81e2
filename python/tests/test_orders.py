"""Frames in the orders and dtypes users have them, against the module's own
BGRA bytes: the same picture, whatever way it comes in and goes out."""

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
