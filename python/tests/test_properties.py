"""Property tests of the package's argument conversion: arbitrary Python
values for every parameter of every effect, every setting and name, and frames
of arbitrary shapes, dtypes and strides. Each value is either taken, and
reads back as the model below says, or refused with a TypeError, ValueError
or UnknownNameError that says why, leaving the Effect as it was. Accepted
frames render to the bytes the module's own BGRA path gives.

With CI set, the examples are the same on every run (derandomized, no
example database); elsewhere they vary and failures are kept for replay in
the temporary folder."""

import enum
import math
import numbers
import operator
import os
import re
import string
import tempfile
import warnings

import numpy as np
import pytest

# Hypothesis keeps its files (failing examples for replay, a cache) in the
# temporary folder rather than the folder the tests run from.
os.environ.setdefault("HYPOTHESIS_STORAGE_DIRECTORY", os.path.join(tempfile.gettempdir(), "dspfx-hypothesis"))

from hypothesis import HealthCheck, event, example, given, settings, strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

import dspfx  # noqa: E402

BASE = settings(deadline=None, print_blob=True, suppress_health_check=[HealthCheck.too_slow])
if os.environ.get("CI"):
    BASE = settings(BASE, derandomize=True, database=None)

FLT_MAX = float(np.finfo(np.float32).max)
INT32 = (-2 ** 31, 2 ** 31 - 1)


class Mode(enum.IntEnum):
    ONE = 1


class Level(float, enum.Enum):
    HALF = 0.5


class Huge:
    """Stands for 10 ** 5000 in an example: hypothesis prints the values it
    draws, and Python prints no int past its digit limit for text."""

    @staticmethod
    def value(value):
        return 10 ** 5000 if value is Huge else value


# ---- arbitrary values ----

huge_ints = st.sampled_from([2 ** 31 - 1, 2 ** 31, -2 ** 31, -2 ** 31 - 1, 2 ** 32, 2 ** 63, 2 ** 64, -2 ** 64,
                             2 ** 128, 10 ** 400, -10 ** 400])
ints = st.integers(-300, 300) | st.integers() | huge_ints
floats = st.floats() | st.sampled_from([0.5, 1.0, -0.0, 1e-45, FLT_MAX, 3.4028235677973366e38, 1e308, 9e15, 1e16])
INT_TYPES = [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64]


def numpy_int(kind):
    info = np.iinfo(kind)
    return st.integers(info.min, info.max).map(kind)


numpy_scalars = st.one_of(
    *[numpy_int(kind) for kind in INT_TYPES],
    st.floats(width=16).map(np.float16), st.floats(width=32).map(np.float32), st.floats().map(np.float64),
    st.floats().map(np.longdouble),
    st.booleans().map(np.bool_),
    st.complex_numbers(max_magnitude=2).map(np.complex64), st.complex_numbers(max_magnitude=2).map(np.complex128),
)
# Numbers as other libraries give them.
other_numbers = st.one_of(
    st.fractions(max_denominator=8), st.decimals(allow_nan=False, places=3), st.just(Mode.ONE), st.just(Level.HALF),
    st.complex_numbers(max_magnitude=2),
)
scalars = st.one_of(st.booleans(), ints, floats, numpy_scalars, other_numbers)
texts = st.one_of(
    st.text(max_size=8),
    st.text("0123456789.,+-e# :abcdefonx", max_size=12),
    scalars.map(str),
    st.sampled_from(["on", "OFF", " yes ", "true", "box", "CIRCLE", "#ff8000", "1,2,3", "0.5,0.5", "0,0,1,1",
                     "nan", "inf", "1e39", "16:9", "0:0", "1:0", "bgra", "rgb", "argb", "ayuv", "vuya", ""]),
)
others = st.one_of(st.none(), st.binary(max_size=6), st.sampled_from([b"rgba", b"bgra", b"ayuv"]),
                   st.dictionaries(st.text(max_size=2), st.integers(), max_size=2), st.builds(object),
                   st.just(np.array([1, 2, 3])), st.just(np.array(0.5)), st.just(np.array(3)))
sequences = st.lists(st.one_of(scalars, texts, st.none()), max_size=5).flatmap(
    lambda items: st.sampled_from([tuple(items), list(items)]))
anything = st.one_of(scalars, texts, others, sequences)


def params():
    for effect in dspfx.effects():
        for p in effect.params:
            yield pytest.param(effect.name, p, id=f"{effect.name}-{p.attribute}-{p.type}")


def near(p):
    """Values close to what the parameter takes, so that many are taken."""
    count = {"colour": 3, "point": 2, "rect": 4}.get(p.type)
    if count:
        element = (st.integers(0, 255) | numpy_int(np.uint8) if p.type == "colour"
                   else st.floats(-2, 2) | st.floats(-2, 2, width=32).map(np.float32))
        element |= st.integers(-2, 258) | floats | numpy_scalars
        return st.lists(element, min_size=count, max_size=count).map(tuple)
    if p.type == "enum":
        return st.sampled_from(p.items) | st.integers(-3, len(p.items) + 3) | numpy_int(np.int64)
    if p.type == "switch":
        return st.sampled_from([True, False, 0, 1, np.True_, np.False_, np.int64(1), np.uint8(0)])
    return st.integers(-5, 300) | st.floats(-400, 400) | numpy_scalars


# ---- the model: what a value should become ----

def is_bool(value):
    return isinstance(value, (bool, np.bool_))


def index(value):
    """The int of operator.index, for anything but bools; TypeError where there is none."""
    if is_bool(value):
        raise TypeError
    return operator.index(value)


def whole(value):
    """The integer a real number stands for, None for a fraction or a non-finite float,
    and TypeError for anything that is no number."""
    try:
        return index(value)
    except TypeError:
        x = real(value)
        return int(x) if math.isfinite(x) and x == int(x) and abs(x) < 9e15 else None


def real(value):
    """A real number as a float (infinite where it is too large for one); TypeError for
    anything else, complex numbers included."""
    if is_bool(value) or isinstance(value, (str, bytes)) or (
            isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real)):
        raise TypeError
    try:
        return float(value)
    except OverflowError:
        return math.inf if value > 0 else -math.inf


def single(x):
    """A float as a parameter holds it (rounded to single precision), ValueError where
    that is no finite number."""
    with np.errstate(over="ignore"):
        if not np.isfinite(np.float32(x)):
            raise ValueError
        return np.float32(x)


def expected_value(p, value):
    """The value read back after setting a non-text value, or the exception class."""
    try:
        if p.type == "switch":
            if is_bool(value):
                return bool(value)
            return bool(index(value)) if index(value) in (0, 1) else TypeError
        count = {"colour": 3, "point": 2, "rect": 4}.get(p.type)
        if count:
            if not isinstance(value, (tuple, list)):
                return TypeError
            if len(value) != count:
                return ValueError
            if p.type == "colour":
                items = [whole(v) for v in value]  # TypeError first, for any item
                if any(n is None or not 0 <= n <= 255 for n in items):
                    return ValueError
                return tuple(items)
            items = [real(v) for v in value]
            return tuple(single(x) for x in items)
        if p.type == "float":
            return single(real(value))
        n = whole(value)
        if n is None:
            return TypeError if p.type == "enum" else ValueError
        low, high = (0, 255) if p.type == "byte" else INT32
        if not low <= n <= high:
            return ValueError
        if p.type == "enum":
            return p.items[n] if 0 <= n < len(p.items) else n
        return n
    except (TypeError, ValueError) as error:
        return type(error)


def same(p, got, want):
    if p.type in ("float", "point", "rect"):
        return np.array_equal(np.float32(got), np.float32(want))
    return type(got) is type(want) and got == want


def in_range(p, got):
    """Whether a value read back lies in the catalogue's range (no warning)."""
    if p.type in ("switch", "colour"):
        return True
    if p.type == "enum":
        return got in p.items and p.items.index(p.min) <= p.items.index(got) <= p.items.index(p.max)
    if p.type == "rect":
        # (the maximum is the rectangle left, top, right, bottom the value lies in)
        left, top, right, bottom = np.float32(p.max)
        v = np.float32(got)
        return bool(np.all((left <= v[0::2]) & (v[0::2] <= right)) and np.all((top <= v[1::2]) & (v[1::2] <= bottom)))
    v, low, high = (np.float32(x) for x in (got, p.min, p.max)) if p.type != "byte" and p.type != "int" else (
        got, p.min, p.max)
    return bool(np.all(low <= v) and np.all(v <= high))


def shown(value):
    """repr, also of ints past Python's digit limit for text."""
    try:
        return repr(value)
    except ValueError:
        return f"<an int of {value.bit_length()} bits>"


def outcome(call, errors=(TypeError, ValueError)):
    """What a call returned and None, or None and the exception it raised,
    which must be one of errors and say something."""
    try:
        return call(), None
    except errors as error:
        assert str(error).strip(), f"{type(error).__name__} without a message"
        return None, error


def refused(call, errors=(TypeError, ValueError)):
    return outcome(call, errors)[1]


EFFECTS = {}


def effect_named(name):
    # One Effect per name for the whole module: a refused value must leave it as it was.
    if name not in EFFECTS:
        EFFECTS[name] = dspfx.Effect(name, threads=1)
    return EFFECTS[name]


@pytest.mark.parametrize("name,p", params())
@settings(BASE, max_examples=40)
@given(data=st.data())
@example(data=None)
def test_every_parameter_takes_or_refuses_any_value(name, p, data):
    effect = effect_named(name)
    if data is None:
        # Fixed values for every parameter: huge ints, a numpy bool, an int
        # subclass, a numpy complex number, ints within a sequence, and the
        # largest float (which reads back as its shortest text, just above it).
        values = [2 ** 64, 10 ** 5000, np.True_, Mode.ONE, np.complex128(0.5 + 1j), (Mode.ONE, np.int64(2), 3),
                  FLT_MAX, (FLT_MAX, -FLT_MAX), (0, 0, FLT_MAX, FLT_MAX)]
    else:
        # (half of them near what the parameter takes)
        values = [data.draw(near(p) if data.draw(st.booleans()) else anything, label="value")]
    for value in values:
        check_parameter(effect, p, value)


def check_parameter(effect, p, value):
    before = effect.params
    want = None if isinstance(value, str) else expected_value(p, value)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        error = refused(lambda: effect.__setitem__(p.key, value))
    warned = [w for w in caught if issubclass(w.category, UserWarning)]
    event(type(error).__name__ if error else "taken with a warning" if warned else "taken")
    if error is not None:
        assert effect.params == before, f"{shown(value)} was refused but changed the values"
        assert not warned
        if want is not None:
            assert isinstance(error, want), f"{shown(value)}: {type(error).__name__} ({error}), expected {want.__name__}"
        if not isinstance(error, TypeError) or "incompatible function arguments" not in str(error):
            assert p.name in str(error), str(error)
        return
    got = effect[p.key]
    if want is not None:
        assert not isinstance(want, type), f"{shown(value)} was taken as {shown(got)}; expected {want.__name__}"
        assert same(p, got, want), f"{shown(value)} reads back as {shown(got)}, expected {want!r}"
    # What it reads back as is what it is: taken again, it stays, with the same warning.
    assert bool(warned) == (not in_range(p, got)), f"{shown(got)}: warnings {[str(w.message) for w in warned]}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        effect[p.key] = got
    assert same(p, effect[p.key], got)
    others = {k: v for k, v in effect.params.items() if k != p.name}
    assert others == {k: v for k, v in before.items() if k != p.name}


# ---- names ----

INFOS = dspfx.effects()
ASCII_LOWER = str.maketrans(string.ascii_uppercase, string.ascii_lowercase)


def ascii_lower(text):
    # (names match in any case of their ASCII letters; "\u212a" is no K)
    return text.translate(ASCII_LOWER)


@st.composite
def names_like(draw, names):
    """Names, in any case, and near misses: one letter more or less, a NUL, a space."""
    name = draw(st.sampled_from(names))
    flips = draw(st.integers(0, 2 ** len(name) - 1))
    name = "".join(c.swapcase() if flips >> i & 1 else c for i, c in enumerate(name))
    return draw(st.sampled_from([name, name, name + "\0", name[:-1], name + "x", " " + name, "\u212a" + name[1:]]))


@settings(BASE, max_examples=150)
@given(name=names_like([x for e in INFOS for x in (e.name, e.identifier, e.name_key)]) | st.text(max_size=12))
@example(name="Wave\0x")
def test_effect_names_find_their_effect_or_raise_unknown_name(name):
    known = {ascii_lower(x): e.name for e in INFOS for x in (e.name, e.identifier, e.name_key)}
    effect, error = outcome(lambda: dspfx.Effect(name), (KeyError,))
    if ascii_lower(name) in known:
        assert error is None and effect.name == known[ascii_lower(name)]
    else:
        assert isinstance(error, dspfx.UnknownNameError) and str(error).startswith("unknown effect ")
        assert name.replace("\0", "\\x00") in str(error)


@settings(BASE, max_examples=200)
@given(info=st.sampled_from([e for e in INFOS if e.params]), data=st.data())
@example(info=INFOS[0], data=None)
def test_parameter_names_find_their_parameter_or_raise_unknown_name(info, data):
    effect = effect_named(info.name)
    if data is None:
        names = [info.params[0].name + "\0", info.params[0].key + "\0x"]
    else:
        candidates = [x for p in info.params for x in (p.name, p.key, p.attribute)]
        names = [data.draw(names_like(candidates) | st.text(max_size=10), label="name")]
    for name in names:
        by_name = {ascii_lower(x): p for p in info.params for x in (p.name, p.key)}
        want = by_name.get(ascii_lower(name))
        value, error = outcome(lambda: effect[name], (KeyError,))
        if want is not None:
            assert error is None and value == effect.params[want.name]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # (the value may lie outside the range)
                effect[name] = value
            assert effect.params[want.name] == value
        else:
            assert isinstance(error, dspfx.UnknownNameError) and str(error).startswith("unknown parameter ")
            assert name.replace("\0", "\\x00") in str(error)
            assert isinstance(refused(lambda: effect.__setitem__(name, 0), (KeyError,)), dspfx.UnknownNameError)
        if name.startswith("_") or hasattr(type(effect), name):
            continue
        by_attribute = {x.lower(): p for p in info.params for x in (p.attribute, p.key)}
        want = by_attribute.get(name.lower())
        value, error = outcome(lambda: getattr(effect, name), (AttributeError,))
        if want is not None:
            assert error is None and value == effect.params[want.name]
        else:
            assert isinstance(error, AttributeError) and str(error).strip()


# ---- settings ----

WHOLE_SETTINGS = {"threads": (1, 256), "level": (0, 100), "seed": (0, 2 ** 32 - 1), "next_index": (0, 2 ** 63 - 1),
                  "field": (0, 2)}


def expected_whole(value, low, high):
    try:
        n = index(value)
    except TypeError:
        return TypeError
    return n if low <= n <= high else ValueError


def expected_aspect(value):
    if value is None:
        return (0, 0)
    if isinstance(value, str):
        match = re.fullmatch(r"([0-9]+):([0-9]+)", value)
        if not match:
            return ValueError
        w, h = int(match[1]), int(match[2])
    else:
        try:
            if not (isinstance(value, tuple) and len(value) == 2):
                raise TypeError
            w, h = (index(v) for v in value)
        except TypeError:
            return TypeError
    if (w, h) == (0, 0) or (1 <= w <= 65535 and 1 <= h <= 65535):
        return (w, h)
    return ValueError


def expected_name(value, names):
    if not isinstance(value, str):
        return TypeError
    return names[value] if value in names else ValueError


SETTINGS = {
    **{key: (lambda v, r=r: expected_whole(v, *r)) for key, r in WHOLE_SETTINGS.items()},
    "aspect": expected_aspect,
    "order": lambda v: expected_name(v, {o: o for o in dspfx.ORDERS}),
    "format": lambda v: expected_name(v, {"argb": "argb", "bgra": "argb", "ayuv": "ayuv", "vuya": "ayuv"}),
    "module_alpha": lambda v: bool(v) if is_bool(v) else TypeError,
}
setting_values = st.one_of(anything, st.integers(-3, 300), st.tuples(ints | numpy_scalars, ints | numpy_scalars),
                           st.tuples(st.integers(0, 70000), st.integers(0, 70000)),
                           st.builds("{}:{}".format, st.integers(0, 70000), st.integers(0, 70000)))


@pytest.mark.parametrize("key", SETTINGS)
@settings(BASE, max_examples=150)
@given(value=setting_values)
@example(value=2 ** 64)
@example(value=Huge)
@example(value=np.True_)
@example(value=(np.int64(16), np.uint16(9)))
@example(value=b"\x80")
def test_every_setting_takes_or_refuses_any_value(key, value):
    effect = dspfx.Effect("Wave", threads=2, seed=5, aspect=(4, 3), order="rgba", field=1, level=0)
    effect.next_index = 9
    value = Huge.value(value)
    before = {k: getattr(effect, k) for k in SETTINGS}
    want = SETTINGS[key](value)
    error = refused(lambda: setattr(effect, key, value))
    if error is not None:
        assert {k: getattr(effect, k) for k in SETTINGS} == before
        assert isinstance(error, want), f"{shown(value)}: {type(error).__name__} ({error}), expected {want}"
        if "incompatible function arguments" not in str(error):
            assert key.split("_")[0] in str(error), str(error)
        return
    assert not isinstance(want, type), f"{shown(value)} was taken as {getattr(effect, key)!r}"
    assert getattr(effect, key) == want
    assert {k: getattr(effect, k) for k in SETTINGS if k != key} == {k: v for k, v in before.items() if k != key}


@settings(BASE, max_examples=150)
@given(index=setting_values, seed=setting_values)
@example(index=2 ** 64, seed=0)
@example(index=0, seed=Huge)
@example(index=np.True_, seed=0)
def test_frame_index_and_frame_seed_take_or_refuse_any_value(index, seed):
    frame = np.zeros((2, 3, 4), np.uint8)
    effect = dspfx.Effect("Solarize", threads=1)
    seed = Huge.value(seed)
    # (None numbers the frame on from the last, here 0)
    want_index = 0 if index is None else expected_whole(index, 0, 2 ** 63 - 1)
    error = refused(lambda: effect.apply(frame, index=index))
    if isinstance(want_index, type):
        assert isinstance(error, want_index) and "index" in str(error), (shown(index), error)
        assert effect.next_index == 0
    else:
        assert error is None and effect.next_index == want_index + 1
    want_seed = expected_whole(seed, 0, 2 ** 32 - 1)
    error = refused(lambda: dspfx.frame_seed(seed, 0))
    if isinstance(want_seed, type):
        assert isinstance(error, want_seed) and "seed" in str(error), (shown(seed), error)
    else:
        assert error is None and dspfx.frame_seed(seed, 0) == dspfx.frame_seed(want_seed, 0)


PROGRESS_FRAMES = [np.arange(2 * 3 * 4, dtype=np.uint8).reshape(2, 3, 4) * 10,
                   np.full((2, 3, 4), 200, np.uint8)]


@settings(BASE, max_examples=150)
@given(progress=anything | st.floats(-0.5, 1.5) | numpy_scalars)
@example(progress=10 ** 400)
@example(progress=np.complex128(0.5 + 1j))
@example(progress=Level.HALF)
def test_progress_takes_or_refuses_any_value(progress):
    effect = dspfx.Effect("Flocking", threads=1)
    a, b = PROGRESS_FRAMES
    try:
        p = real(progress)
        want = p if 0 <= p <= 1 else ValueError
    except TypeError:
        want = TypeError
    got, error = outcome(lambda: effect.apply(a, b, progress, index=0))
    if isinstance(want, type):
        assert isinstance(error, want) and "progress" in str(error), (shown(progress), error)
        return
    assert error is None, (shown(progress), error)
    np.testing.assert_array_equal(got, effect.apply(a, b, float(np.float32(want)), index=0))


# ---- frames ----

FRAME_DTYPES = [np.uint8, np.float32, np.float64]
OTHER_DTYPES = [np.bool_, np.int8, np.uint16, np.int32, np.uint64, np.float16, np.longdouble, np.complex64, ">f4",
                ">f8", object, "U1", "M8[s]", [("b", "u1"), ("g", "u1"), ("r", "u1"), ("a", "u1")]]
# For each byte of the module's pixel, the user's channel it comes from (-1: alpha 255).
SOURCES = {"bgra": [0, 1, 2, 3], "rgba": [2, 1, 0, 3], "bgr": [0, 1, 2, -1], "rgb": [2, 1, 0, -1]}
SMALL_SIDE = 6


def one_in(draw, n):
    return draw(st.integers(0, n - 1)) == 0


@st.composite
def arrays(draw, channels, shape=None):
    """An array of any dtype, shape and layout: packed, column-major, reversed,
    every other element, zero strides (broadcast) or unaligned. Most are
    frames of the given channels; a few have another dtype or shape."""
    dtype = np.dtype(draw(st.sampled_from(OTHER_DTYPES if one_in(draw, 8) else FRAME_DTYPES)))
    if shape is None:
        ndim = draw(st.sampled_from([0, 1, 4])) if one_in(draw, 10) else 2 if one_in(draw, 4) else 3
        shape = [draw(st.integers(1, SMALL_SIDE) if not one_in(draw, 10) else st.just(0)) for _ in range(ndim)]
        if ndim == 3:
            shape[2] = draw(st.sampled_from([1, 2, 3, 4, 5])) if one_in(draw, 8) else channels
        if ndim >= 2 and one_in(draw, 10):
            shape[draw(st.integers(0, 1))] = draw(st.sampled_from([16384, 16385]))  # (made by broadcast)
    shape = tuple(shape)
    large = [d for d, side in enumerate(shape) if side > SMALL_SIDE]
    layout = "broadcast" if large else draw(st.sampled_from(["packed", "fortran", "reversed", "step", "broadcast",
                                                             "unaligned"]))
    base_shape = tuple(1 if layout == "broadcast" and (d in large or draw(st.booleans())) else side
                       for d, side in enumerate(shape))
    if dtype.kind == "u" and dtype.itemsize == 1:
        elements = st.integers(0, 255)
    elif dtype.kind == "f" and dtype.isnative and dtype.itemsize in (4, 8):
        # (any float, and the floats of bytes as b / 255 in this precision)
        elements = st.floats(width=8 * dtype.itemsize) | st.integers(0, 255).map(
            lambda b: float(dtype.type(b / 255)))
    else:
        elements = None
    if elements is not None:
        base = draw(hnp.arrays(dtype, base_shape, elements=elements))
    else:
        base = np.zeros(base_shape, dtype)
    if layout == "fortran":
        return np.asfortranarray(base)
    if layout == "reversed":
        return base[tuple(slice(None, None, -1) if draw(st.booleans()) else slice(None) for _ in shape)]
    if layout == "step":
        spread = np.zeros(tuple(2 * s for s in base_shape), dtype)
        spread[tuple(slice(None, None, 2) for _ in shape)] = base
        return spread[tuple(slice(None, None, 2) for _ in shape)]
    if layout == "broadcast":
        return np.broadcast_to(base, shape)
    if layout == "unaligned" and dtype.kind != "O":
        raw = np.zeros(base.nbytes + 1, np.uint8)[1:]
        unaligned = raw.view(dtype).reshape(base_shape) if base.nbytes else base
        unaligned[...] = base
        return unaligned
    return base


def frame_error(frame, order):
    """The exception the frame should be refused with, None if it is taken."""
    if not isinstance(frame, np.ndarray):
        return TypeError
    if np.dtype(frame.dtype) not in [np.dtype(t) for t in FRAME_DTYPES]:
        return TypeError  # (">f4" is not float32: another byte order)
    if frame.ndim not in (2, 3) or (frame.ndim == 3 and frame.shape[2] != len(order)):
        return ValueError
    if not all(1 <= side <= 16384 for side in frame.shape[:2]):
        return ValueError
    return None


def to_bytes(frame):
    """The documented rule: x * 255 + 0.5 rounded down, after holding x to 0..1; NaN as 0."""
    if frame.dtype == np.uint8:
        return np.asarray(frame)
    x = frame.astype(np.float64)
    x = np.where(np.isnan(x), 0.0, np.clip(x, 0.0, 1.0))
    return np.floor(x * 255 + 0.5).astype(np.uint8)


def to_module(frame, order):
    """The module's packed bytes of a frame: opaque B = G = R for a grey one."""
    b = to_bytes(frame)
    packed = np.full(b.shape[:2] + (4,), 255, np.uint8)
    for c, s in enumerate(SOURCES[order]):
        if b.ndim == 2 and c < 3:
            packed[..., c] = b
        elif b.ndim == 3 and s >= 0:
            packed[..., c] = b[..., s]
    return packed


def from_module(packed, order, like):
    """The module's bytes as an array like `like`: in its order, channels and dtype."""
    if like.ndim == 2:
        p = packed.astype(np.int32)
        b = ((77 * p[..., 2] + 150 * p[..., 1] + 29 * p[..., 0] + 128) >> 8).astype(np.uint8)
    else:
        b = np.zeros(like.shape, np.uint8)
        for c, s in enumerate(SOURCES[order]):
            if s >= 0:
                b[..., s] = packed[..., c]
    return b if like.dtype == np.uint8 else (b / 255.0).astype(like.dtype)


NAMES = [e.name for e in dspfx.effects()]


@st.composite
def renders(draw):
    name = draw(st.sampled_from(NAMES))
    transition = dspfx.Effect(name).is_transition
    order = draw(st.sampled_from(dspfx.ORDERS))
    fmt = "ayuv" if order == "bgra" and draw(st.integers(0, 5)) == 0 else "argb"
    channels = len(order)
    a = draw(st.sampled_from([None, [[0]], b"\0" * 16])) if one_in(draw, 20) else draw(arrays(channels))
    b = None
    if transition:
        like_a = isinstance(a, np.ndarray) and not one_in(draw, 4)
        b = draw(arrays(channels, shape=a.shape) if like_a else arrays(channels))
    choice = draw(st.sampled_from(["none", "none", "like", "like", "any", "input"]))
    out = {"none": None, "input": a}.get(choice)
    if choice == "like" and isinstance(a, np.ndarray):
        out = draw(arrays(channels, shape=a.shape))
    elif choice == "any":
        out = draw(arrays(channels))
    return name, transition, order, fmt, a, b, out


@settings(BASE, max_examples=300)
@given(case=renders())
@example(case=("Solarize", False, "rgba", "argb", np.full((2, 3, 4), 0.5, ">f4"), None, None))
def test_frames_render_as_their_module_bytes_or_are_refused(case):
    name, transition, order, fmt, a, b, out = case
    if any(isinstance(x, np.ndarray) and max(x.shape[:2], default=0) > SMALL_SIDE for x in (a, b, out)):
        name, transition, b = "Solarize", False, None  # (large frames by the cheap effect alone)
    effect = dspfx.Effect(name, threads=1, order=order, format=fmt)
    progress = 0.375
    inputs = [x.copy() if isinstance(x, np.ndarray) else x for x in (a, b)]
    args = (a, b, progress) if transition else (a,)
    got, error = outcome(lambda: effect.apply(*args, out=out, index=3),
                         (TypeError, ValueError, dspfx.RenderError))

    want = frame_error(a, order)
    if want is None and fmt == "ayuv" and a.ndim == 2:
        want = ValueError
    if want is None and transition:
        want = frame_error(b, order)
        if want is None and (b.shape[:2] != a.shape[:2] or b.ndim != a.ndim):
            want = ValueError
    if want is None and out is not None:
        want = frame_error(out, order)
        if want is None and (out.shape[:2] != a.shape[:2] or out.ndim != a.ndim or not out.flags.writeable):
            want = ValueError
    # (pytest --hypothesis-show-statistics shows how often each happens)
    event(f"refused: {want.__name__}" if want else f"{type(error).__name__ if error else 'rendered'}")
    if want is not None:
        assert isinstance(error, want), f"expected {want.__name__}, got {error!r}"
        return
    if isinstance(error, dspfx.RenderError):
        # The module refused the geometry: so it does for the module's own bytes.
        with pytest.raises(dspfx.RenderError):
            dspfx.Effect(name, threads=1, format=fmt).apply(to_module(inputs[0], order), index=3)
        return
    assert error is None, repr(error)
    target = a if out is None else out
    assert got.shape == a.shape and got.dtype == target.dtype and (out is None or got is out)
    reference = dspfx.Effect(name, threads=1, format=fmt)
    module_args = ((to_module(inputs[0], order), to_module(inputs[1], order), progress) if transition
                   else (to_module(inputs[0], order),))
    expected = from_module(reference.apply(*module_args, index=3), order, got)
    np.testing.assert_array_equal(got, expected)
    if out is not a:
        np.testing.assert_array_equal(a, inputs[0])  # inputs are never changed
