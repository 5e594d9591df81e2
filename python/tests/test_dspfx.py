"""The Python package against the dspfx tool, byte for byte, and its
handling of array layouts, out=, bad arguments, threads and seeding."""

import os
import threading

import numpy as np
import pytest

import dspfx
from conftest import bgra, picture, read_raw, run_tool, write_png

# Odd sizes, large enough for every effect to change the picture.
HEIGHT, WIDTH = 45, 67

EFFECTS = dspfx.effects()
FILTERS = [e.name for e in EFFECTS if not e.is_transition]
TRANSITIONS = [e.name for e in EFFECTS if e.is_transition]
# How many effects the build registers (effects/CMakeLists.txt), from CTest.
REGISTERED = int(os.environ["DSPFX_EFFECT_COUNT"])
REGISTERED_TRANSITIONS = int(os.environ["DSPFX_TRANSITION_COUNT"])
@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pictures")
    made = {}
    for k in range(2):
        rgba = picture(k, HEIGHT, WIDTH)
        write_png(folder / f"in{k}.png", rgba)
        made[k] = (folder / f"in{k}.png", bgra(rgba))
    return made


# Wind's worker threads draw from their own generators: it runs on one thread.
FILTER_RUNS = [pytest.param(n, t, id=f"{n}-{t}")
               for n in FILTERS for t in (1, 3) if n != "Wind" or t == 1]


@pytest.mark.parametrize("name,threads", FILTER_RUNS)
def test_every_filter_equals_the_tool(tool, tmp_path, pictures, name, threads):
    png, frame = pictures[0]
    run_tool(tool, "apply", name, str(png), str(tmp_path / "out.raw"), "--pix", "bgra", "--threads", str(threads))
    expected = read_raw(tmp_path / "out.raw", HEIGHT, WIDTH)[0]
    got = dspfx.Effect(name, threads=threads).apply(frame)
    np.testing.assert_array_equal(got, expected)
    assert not np.array_equal(got, frame)


@pytest.mark.parametrize("name", TRANSITIONS)
def test_every_transition_equals_the_tool(tool, tmp_path, pictures, name):
    (png_a, a), (png_b, b) = pictures[0], pictures[1]
    frames = 4
    run_tool(tool, "transition", name, str(png_a), str(png_b), str(tmp_path / "out.raw"), "--pix", "bgra",
             "--frames", str(frames), "--threads", "2")
    expected = read_raw(tmp_path / "out.raw", HEIGHT, WIDTH)
    assert len(expected) == frames
    effect = dspfx.Effect(name, threads=2)
    for i in range(frames):
        progress = np.float32(i) / np.float32(frames - 1)
        np.testing.assert_array_equal(effect.apply(a, b, progress), expected[i], err_msg=f"frame {i}")


# The effects whose alpha carries no picture give the input's alpha back by
# default, as the tool does; module_alpha=True is the tool's --module-alpha.
@pytest.mark.parametrize("name", ["Halftone", "Abstractionism", "RotateCW"])
def test_module_alpha_as_the_tools_option(tool, tmp_path, pictures, name):
    (png_a, a), (png_b, b) = pictures[0], pictures[1]
    transition = dspfx.Effect(name).is_transition
    if transition:
        command = ["transition", name, str(png_a), str(png_b), str(tmp_path / "out.raw"), "--frames", "3"]
    else:
        command = ["apply", name, str(png_a), str(tmp_path / "out.raw")]
    run_tool(tool, *command, "--pix", "bgra", "--module-alpha")
    expected = read_raw(tmp_path / "out.raw", HEIGHT, WIDTH)
    kept = dspfx.Effect(name, module_alpha=True)
    restored = dspfx.Effect(name)
    assert kept.module_alpha and not restored.module_alpha
    for i, want in enumerate(expected):
        args = (a, b, np.float32(i) / np.float32(len(expected) - 1)) if transition else (a,)
        np.testing.assert_array_equal(kept.apply(*args), want, err_msg=f"frame {i}")
        if not transition:
            # (the transitions' restored alpha is compared with the tool above)
            assert not np.array_equal(want[..., 3], a[..., 3])
            np.testing.assert_array_equal(restored.apply(*args)[..., 3], a[..., 3])


# Settings and parameters of every kind, through raw frames in both formats.
SETTINGS = [
    # effect, tool options, Effect keywords
    ("Glass", ["--pix", "vuya", "--field", "1", "-p", "degree=7"], dict(format="ayuv", field=1, degree=7)),
    ("Wave", ["--field", "2", "--aspect", "16:9", "--level", "3"], dict(field=2, aspect=(16, 9), level=3)),
    ("MoonLight", ["-p", "masktype=circle", "-p", "mask=0.2,0.1,0.9,0.8", "--threads", "3"],
     dict(masktype="circle", mask=(0.2, 0.1, 0.9, 0.8), threads=3)),
    ("FishEye", ["-p", "position=0.3,0.6", "-p", "inverse=on", "--aspect", "4:3"],
     dict(position=(0.3, 0.6), inverse=True, aspect="4:3")),
    ("BrokenGlass", ["--seed", "7", "-p", "P1=0.9"], dict(seed=7, p1=0.9)),
    ("Kaleidoscope", ["--level", "3", "--threads", "4", "--field", "1", "-p", "segment=5"],
     dict(level=3, threads=4, field=1, segment=5)),
    ("Tiles", ["--pix", "vuya", "-p", "bgcolor=#20A0FF"], dict(format="ayuv", bgcolor=(0x20, 0xA0, 0xFF))),
    ("MoonLight", ["-p", "masktype=1"], dict(masktype=1)),
]


@pytest.mark.parametrize("name,options,keywords", SETTINGS, ids=[f"{s[0]}-{k}" for k, s in enumerate(SETTINGS)])
def test_settings_and_parameters_equal_the_tool(tool, tmp_path, name, options, keywords):
    frames = np.random.default_rng(5).integers(0, 256, size=(2, HEIGHT, WIDTH, 4), dtype=np.uint8)
    frames.tofile(tmp_path / "in.raw")
    if "--threads" not in options:
        options = options + ["--threads", "1"]
    run_tool(tool, "apply", name, str(tmp_path / "in.raw"), str(tmp_path / "out.raw"),
             "--size", f"{WIDTH}x{HEIGHT}", *options)
    expected = read_raw(tmp_path / "out.raw", HEIGHT, WIDTH)
    keywords = dict({"threads": 1}, **keywords)
    effect = dspfx.Effect(name, **keywords)
    for i in range(2):
        np.testing.assert_array_equal(effect.apply(frames[i]), expected[i], err_msg=f"frame {i}")


@pytest.fixture
def frame():
    return bgra(picture(3, HEIGHT, WIDTH))


# Views of one frame that are not C-contiguous, and their packed equivalent.
def padded(frame):
    big = np.zeros((HEIGHT + 3, WIDTH + 5, 6), np.uint8)
    big[1:HEIGHT + 1, 2:WIDTH + 2, 1:5] = frame
    return big[1:HEIGHT + 1, 2:WIDTH + 2, 1:5]


VIEWS = {
    "padded rows and pixels": padded,
    "every other row and column": lambda f: f[::2, ::3],
    "upside down": lambda f: f[::-1],
    "columns reversed": lambda f: f[:, ::-1],
    "column-major": lambda f: np.asfortranarray(f),
    "swapped axes": lambda f: f[:WIDTH // 2, :HEIGHT // 2].swapaxes(0, 1).copy().swapaxes(0, 1),
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("name", ["Wave", "ColorEdge", "PencilSketch"])
def test_strided_input_renders_as_its_packed_copy(frame, name, view):
    strided = view(frame)
    assert not strided.flags.c_contiguous
    before = strided.copy()
    expected = dspfx.Effect(name, threads=2).apply(np.ascontiguousarray(strided))
    got = dspfx.Effect(name, threads=2).apply(strided)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(strided, before)


@pytest.mark.parametrize("name", FILTERS)
def test_filters_leave_their_input_as_it_was(frame, name):
    before = frame.copy()
    dspfx.Effect(name, threads=2).apply(frame)
    np.testing.assert_array_equal(frame, before)


def test_transitions_leave_their_inputs_as_they_were(frame):
    b = bgra(picture(4, HEIGHT, WIDTH))
    before_a, before_b = frame.copy(), b.copy()
    for name in TRANSITIONS:
        dspfx.Effect(name).apply(frame, b, 0.5)
    np.testing.assert_array_equal(frame, before_a)
    np.testing.assert_array_equal(b, before_b)


def test_out_receives_the_frame(frame):
    effect = dspfx.Effect("Solarize", threads=1)
    expected = effect.apply(frame)

    out = np.empty_like(frame)
    assert effect.apply(frame, out=out) is out
    np.testing.assert_array_equal(out, expected)

    # A strided out: only its own bytes change.
    big = np.full((HEIGHT, WIDTH * 2, 4), 7, np.uint8)
    view = big[:, ::2]
    effect.apply(frame, out=view)
    np.testing.assert_array_equal(view, expected)
    assert (big[:, 1::2] == 7).all()

    # In place, and into an out that overlaps the input.
    in_place = frame.copy()
    effect.apply(in_place, out=in_place)
    np.testing.assert_array_equal(in_place, expected)
    wave = dspfx.Effect("Wave", threads=1)
    expected_wave = wave.apply(frame)
    shifted = np.zeros((HEIGHT + 1, WIDTH, 4), np.uint8)
    shifted[1:] = frame
    wave.apply(shifted[1:], out=shifted[:-1])
    np.testing.assert_array_equal(shifted[:-1], expected_wave)


@pytest.mark.parametrize("name", ["MoonLight", "Wave", "Glass"])
def test_an_effect_follows_changes_of_size_and_settings(frame, name):
    small, narrow = np.ascontiguousarray(frame[:20, :31]), np.ascontiguousarray(frame[:20, :25])
    # One change a step, each of which needs a new Prepare.
    steps = [(frame, {}), (small, {}), (small, dict(format="ayuv")), (small, dict(field=1)), (small, dict(threads=3)),
             (small, dict(aspect=(4, 3))), (small, dict(level=3)), (small, dict(seed=5)), (narrow, {}),
             (frame, {})]
    reused = dspfx.Effect(name, threads=1)
    settings = {}
    for k, (picture_, change) in enumerate(steps):
        settings.update(change)
        for key, value in change.items():
            setattr(reused, key, value)
        expected = dspfx.Effect(name, **dict({"threads": 1}, **settings)).apply(picture_, index=k)
        np.testing.assert_array_equal(reused.apply(picture_), expected, err_msg=f"step {k}: {settings}")


def test_a_module_by_path(frame, tmp_path):
    import shutil
    copy = tmp_path / "copy.so"
    shutil.copy(dspfx.default_module_path(), copy)
    effect = dspfx.Effect("Wave", module=str(copy), threads=1)
    assert effect.module_path == str(copy) and len(dspfx.effects(module=str(copy))) == REGISTERED
    np.testing.assert_array_equal(effect.apply(frame), dspfx.Effect("Wave", threads=1).apply(frame))
    with pytest.raises(RuntimeError, match="cannot open the effect module"):
        dspfx.Effect("Wave", module=str(tmp_path / "missing.so"))


def test_transition_progress_and_out(frame):
    b = bgra(picture(4, HEIGHT, WIDTH))
    spiral = dspfx.Effect("Spiral", threads=1)
    first, last = spiral.apply(frame, b, 0.0), spiral.apply(frame, b, 1.0)
    assert not np.array_equal(first, last)
    out = np.empty_like(frame)
    spiral.apply(frame, b, 1.0, out=out)
    np.testing.assert_array_equal(out, last)


BAD_CALLS = [
    # what, call, exception, words in the message
    ("uint16 frame", lambda f: dspfx.Effect("Wave").apply(f.astype(np.uint16)), TypeError,
     "uint8, or of float32 or float64 from 0 to 1"),
    ("float16 frame", lambda f: dspfx.Effect("Wave").apply(f.astype(np.float16)), TypeError, "float32"),
    ("a list", lambda f: dspfx.Effect("Wave").apply(f.tolist()), TypeError, "numpy array"),
    ("three channels, order bgra", lambda f: dspfx.Effect("Wave").apply(f[..., :3]), ValueError,
     "has 3 channels but order 'bgra' has 4: set order='rgb' or 'bgr'"),
    ("four channels, order rgb", lambda f: dspfx.Effect("Wave", order="rgb").apply(f), ValueError,
     "has 4 channels but order 'rgb' has 3"),
    ("two channels", lambda f: dspfx.Effect("Wave").apply(f[..., :2]), ValueError, "(height, width, 4)"),
    ("one dimension", lambda f: dspfx.Effect("Wave").apply(f[0, :, 0]), ValueError,
     "(height, width, 4) or (height, width)"),
    ("grey out of a colour frame", lambda f: dspfx.Effect("Wave").apply(f, out=f[..., 0].copy()), ValueError,
     "out has the shape"),
    ("grey and colour frames", lambda f: dspfx.Effect("Spiral").apply(f[..., 0], f, 0.5), ValueError,
     "both frames need the same channels"),
    ("grey ayuv frame", lambda f: dspfx.Effect("Wave", format="ayuv").apply(f[..., 0]), ValueError,
     "a grey frame has no V, U, Y, A bytes"),
    ("out of another channel count", lambda f: dspfx.Effect("Wave", order="rgba").apply(f, out=f[..., :3].copy()),
     ValueError, "out has 3 channels"),
    ("bad order", lambda f: dspfx.Effect("Wave", order="argb"), ValueError, "expected bgra, rgba, bgr or rgb"),
    ("RGB order of ayuv frames", lambda f: dspfx.Effect("Wave", format="ayuv", order="rgba").apply(f), ValueError,
     "the format is ayuv"),
    ("empty frame", lambda f: dspfx.Effect("Wave").apply(f[:0]), ValueError, "1 to 16384"),
    ("out of another size", lambda f: dspfx.Effect("Wave").apply(f, out=f[1:].copy()), ValueError, "shape"),
    ("read-only out", lambda f: dspfx.Effect("Wave").apply(f, out=np.broadcast_to(f, f.shape)), ValueError,
     "read-only"),
    ("unknown effect", lambda f: dspfx.Effect("wav"), KeyError, "unknown effect 'wav'; did you mean Wave?"),
    ("unknown parameter", lambda f: dspfx.Effect("Wave", amplitde=0.02), KeyError,
     "unknown parameter 'amplitde' for Wave; did you mean Amplitude? (its parameters: Period, Amplitude)"),
    ("text for a number", lambda f: dspfx.Effect("Wave", amplitude="loud"), ValueError,
     "bad value 'loud' for Amplitude (float): expected a number, range 0.01 to 0.03"),
    ("tuple for a number", lambda f: dspfx.Effect("Wave", amplitude=(1, 2)), TypeError,
     "for Amplitude (float): expected a number"),
    ("number for a point", lambda f: dspfx.Effect("FishEye", position=0.5), TypeError, "a point x,y"),
    ("short point", lambda f: dspfx.Effect("FishEye", position=(0.5,)), ValueError, "a point x,y"),
    ("fraction for a whole number", lambda f: dspfx.Effect("Kaleidoscope", segment=4.5), ValueError,
     "a whole number"),
    ("unknown item", lambda f: dspfx.Effect("MoonLight", masktype="star"), ValueError, "one of box, circle"),
    ("colour out of bytes", lambda f: dspfx.Effect("Tiles", bgcolor=(0, 256, 0)), ValueError, "#RRGGBB"),
    ("fraction in a colour", lambda f: dspfx.Effect("Tiles", bgcolor=(np.float32(1.5), 0, 0)), ValueError,
     "#RRGGBB"),
    ("fraction for an item", lambda f: dspfx.Effect("MoonLight", masktype=1.5), TypeError, "one of box, circle"),
    ("switch for an item", lambda f: dspfx.Effect("MoonLight", masktype=True), TypeError, "one of box, circle"),
    ("not a number", lambda f: dspfx.Effect("Wave", amplitude=float("nan")), ValueError, "a number"),
    ("number for a switch", lambda f: dspfx.Effect("FishEye", inverse=0.5), TypeError, "on or off"),
    ("bad format", lambda f: dspfx.Effect("Wave", format="rgba"), ValueError,
     "expected argb (also named bgra) or ayuv (also named vuya)"),
    ("bad field", lambda f: dspfx.Effect("Wave", field=3), ValueError, "field"),
    ("no threads", lambda f: dspfx.Effect("Wave", threads=0), ValueError, "threads"),
    ("bad aspect", lambda f: dspfx.Effect("Wave", aspect="16/9"), ValueError, "aspect"),
    ("huge aspect", lambda f: dspfx.Effect("Wave", aspect=(16384 * 4, 1)).apply(f), ValueError, "aspect"),
    ("aspect too wide for the module", lambda f: dspfx.Effect("Wave", aspect=(60000, 1)).apply(f),
     dspfx.RenderError, "square working frame"),
    ("second field of one line", lambda f: dspfx.Effect("Wave", field=2).apply(f[:1]), dspfx.RenderError,
     "no second field"),
    ("filter given two frames", lambda f: dspfx.Effect("Wave").apply(f, f, 0.5), TypeError, "is a filter"),
    ("transition given one frame", lambda f: dspfx.Effect("Spiral").apply(f), TypeError, "is a transition"),
    ("transition without progress", lambda f: dspfx.Effect("Spiral").apply(f, f), TypeError, "progress"),
    ("frames of two sizes", lambda f: dspfx.Effect("Spiral").apply(f, f[1:], 0.5), ValueError, "same size"),
    ("negative index", lambda f: dspfx.Effect("Wave").apply(f, index=-1), ValueError, "index"),
    # Whole numbers of any size get their range, not a conversion error.
    ("index of 2**64", lambda f: dspfx.Effect("Wave").apply(f, index=2 ** 64), ValueError,
     "index must be 0 to 9223372036854775807, not 18446744073709551616"),
    ("threads of 2**64", lambda f: dspfx.Effect("Wave", threads=2 ** 64), ValueError,
     "threads must be 1 to 256, not 18446744073709551616"),
    ("seed of 2**64", lambda f: dspfx.Effect("Wave", seed=2 ** 64), ValueError,
     "seed must be 0 to 4294967295, not 18446744073709551616"),
    ("level of -2**70", lambda f: dspfx.Effect("Wave", level=-2 ** 70), ValueError, "level must be 0 to 100"),
    ("next_index of 2**64", lambda f: setattr(dspfx.Effect("Wave"), "next_index", 2 ** 64), ValueError,
     "next_index must be 0 to"),
    ("frame_seed of 2**64", lambda f: dspfx.frame_seed(2 ** 64, 0), ValueError, "seed must be 0 to 4294967295"),
    ("fractional threads", lambda f: dspfx.Effect("Wave", threads=2.5), TypeError, "threads must be a whole number"),
    ("switch for threads", lambda f: dspfx.Effect("Wave", threads=True), TypeError, "threads must be a whole number"),
    ("aspect of width 0", lambda f: dspfx.Effect("Wave", aspect=(0, 5)), ValueError, "or (0, 0) for square pixels"),
    ("aspect of height 0", lambda f: dspfx.Effect("Wave", aspect=(1, 0)), ValueError, "both whole numbers 1 to"),
    ("aspect '16:0'", lambda f: dspfx.Effect("Wave", aspect="16:0"), ValueError, "aspect"),
    ("aspect of 2**64", lambda f: dspfx.Effect("Wave", aspect=(2 ** 64, 1)), ValueError, "aspect"),
    ("progress below 0", lambda f: dspfx.Effect("Spiral").apply(f, f, -5), ValueError,
     "progress must be a number 0 to 1, not -5"),
    ("progress above 1", lambda f: dspfx.Effect("Spiral").apply(f, f, 2), ValueError, "0 to 1, not 2"),
    ("huge progress", lambda f: dspfx.Effect("Spiral").apply(f, f, 1e308), ValueError, "0 to 1, not 1e+308"),
    ("progress just above 1", lambda f: dspfx.Effect("Spiral").apply(f, f, 1.0000001), ValueError, "0 to 1"),
    ("progress NaN", lambda f: dspfx.Effect("Spiral").apply(f, f, float("nan")), ValueError, "0 to 1"),
    ("progress as text", lambda f: dspfx.Effect("Spiral").apply(f, f, "0.5"), TypeError, "progress"),
]


@pytest.mark.parametrize("call,error,words", [c[1:] for c in BAD_CALLS], ids=[c[0] for c in BAD_CALLS])
def test_bad_arguments_raise_with_the_tools_words(frame, call, error, words):
    with pytest.raises(error) as raised:
        call(frame)
    assert words in str(raised.value)


def test_out_of_range_values_warn_and_pass_on(frame):
    with pytest.warns(UserWarning, match=r"Amplitude = 0\.5 is outside its range \(0\.01 to 0\.03\)"):
        effect = dspfx.Effect("Wave", amplitude=0.5)
    assert effect["amplitude"] == 0.5


def test_parameters_read_back_in_python_form():
    moon = dspfx.Effect("MoonLight", masktype=1, mask="0.25,0,1,0.5", degree=np.uint8(20))
    assert moon["MaskType"] == "circle" and moon["p2"] == (0.25, 0.0, 1.0, 0.5) and moon["Degree"] == 20
    tiles = dspfx.Effect("Tiles").set(bgcolor="#102030")
    assert tiles["bgcolor"] == (0x10, 0x20, 0x30)
    # numpy scalars and whole floats where whole numbers go.
    tiles.set(bgcolor=(np.uint8(3), np.int64(4), 5.0), tilecount=np.float32(12))
    assert (tiles["bgcolor"], tiles["tilecount"]) == ((3, 4, 5), 12)
    moon["masktype"] = 0.0
    assert moon["masktype"] == "box"
    fisheye = dspfx.Effect("FishEye", position=(np.float32(0.3), 1), degree=np.float64(0.05))
    # Floats read back as the shortest decimal of their single-precision value.
    assert fisheye["position"] == (0.3, 1.0) and fisheye["degree"] == 0.05
    assert dspfx.Effect("Wave", period=0.06)["period"] == 0.06
    assert dspfx.effect_info("wave").params[1].min == 0.01
    info = dspfx.effect_info("moonlight")
    assert info.identifier == moon.identifier and [p.name for p in info.params] == list(moon.params)
    masktype = info.params[2]
    assert (masktype.type, masktype.items, masktype.default) == ("enum", ("box", "circle"), "box")
    assert dspfx.Effect("Wave").params == {p.name: p.default for p in dspfx.effect_info("wave").params}


def test_pickled_effects_render_the_same(frame):
    import pickle
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        originals = [
            dspfx.Effect("MoonLight", threads=2, level=3, format="ayuv", field=1, aspect=(4, 3), seed=3,
                         masktype="circle", mask=(0.1, 0.2, 0.7, 0.9), degree=40),
            dspfx.Effect("PencilSketch", threads=1, random=True, seed=11),
            dspfx.Effect("Tiles", bgcolor=(1, 2, 3), tilecount=7),
        ]
    for original in originals:
        original.apply(frame, index=4)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            copy = pickle.loads(pickle.dumps(original))
        assert (copy.params, copy.next_index, copy.aspect) == (original.params, 5, original.aspect)
        np.testing.assert_array_equal(copy.apply(frame), original.apply(frame), err_msg=original.name)


def test_catalogue_names_every_effect_once():
    assert len(EFFECTS) == REGISTERED and len(TRANSITIONS) == REGISTERED_TRANSITIONS
    assert len({e.name for e in EFFECTS}) == len({e.identifier for e in EFFECTS}) == REGISTERED
    for e in EFFECTS:
        assert dspfx.effect_info(e.identifier).name == e.name


def test_catalogue_carries_the_module_texts():
    for e in EFFECTS:
        assert e.description and (e.author, e.vendor) == ("dspfx", "dspfx"), e.name
        assert e.description_key == e.name_key[:-len("_Name")] + "_Desc"
        assert all(p.description for p in e.params), e.name
    fisheye = dspfx.effect_info("fisheye")
    assert (fisheye.title, fisheye.params[0].title) == ("Fish Eye", "Degree")
    assert "bend" in fisheye.params[0].description and fisheye.params[0].unit == "per pixel of the disc radius"
    assert fisheye.params[2].unit == ""
    masktype = dspfx.effect_info("moonlight").params[2]
    assert (masktype.items, masktype.item_titles, masktype.description_key) == (
        ("box", "circle"), ("Box", "Circle"), "IDS_Vi_Param_MaskType_Desc")


def render_in_threads(jobs):
    """Runs every job at once, one thread each; returns their results."""
    results = [None] * len(jobs)
    start = threading.Barrier(len(jobs))

    def run(k):
        start.wait()
        results[k] = jobs[k]()

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def test_threads_render_at_once_as_one_after_another():
    frames = [bgra(picture(10 + k, 180, 240)) for k in range(4)]
    names = ["Kaleidoscope", "PencilSketch", "Glass", "ColorEdge"]

    def job(k):
        effect = dspfx.Effect(names[k], threads=2, random=True) if names[k] == "PencilSketch" else \
            dspfx.Effect(names[k], threads=2)
        return lambda: [effect.apply(frames[k], index=i) for i in range(3)]

    sequential = [job(k)() for k in range(4)]
    together = render_in_threads([job(k) for k in range(4)])
    for k in range(4):
        for i in range(3):
            np.testing.assert_array_equal(together[k][i], sequential[k][i], err_msg=f"{names[k]} frame {i}")

    # One Effect shared by threads renders one frame at a time.
    shared = dspfx.Effect("Wave", threads=1)
    alone = shared.apply(frames[0])
    for got in render_in_threads([lambda: shared.apply(frames[0]) for _ in range(4)]):
        np.testing.assert_array_equal(got, alone)


# Effects whose frames depend on the rendering thread's generator.
SEEDED = [("PencilSketch", dict(random=True)), ("Shear", {}), ("Wind", {})]


@pytest.mark.parametrize("name,params", SEEDED, ids=[s[0] for s in SEEDED])
def test_a_frame_depends_on_the_seed_and_its_index_alone(name, params):
    frames = [bgra(picture(20 + k, 40, 50)) for k in range(5)]
    whole = dspfx.Effect(name, threads=1, seed=9, **params)
    outputs = list(whole.render(frames))

    # A segment in a fresh Effect, frames in any order, and on another thread.
    segment = dspfx.Effect(name, threads=1, seed=9, **params)
    for i in (3, 1, 4):
        np.testing.assert_array_equal(segment.apply(frames[i], index=i), outputs[i], err_msg=f"frame {i}")
    other = render_in_threads([lambda: dspfx.Effect(name, threads=1, seed=9, **params).apply(frames[2], index=2)])
    np.testing.assert_array_equal(other[0], outputs[2])

    # Without an index, frames are numbered on from the last one.
    counted = dspfx.Effect(name, threads=1, seed=9, **params)
    counted.apply(frames[0], index=1)
    np.testing.assert_array_equal(counted.apply(frames[2]), outputs[2])
    assert counted.next_index == 3

    # The seed matters.
    reseeded = dspfx.Effect(name, threads=1, seed=10, **params)
    assert not all(np.array_equal(reseeded.apply(frames[i], index=i), outputs[i]) for i in range(5))


def test_random_hatching_changes_from_frame_to_frame():
    frame = bgra(picture(30, 40, 50))
    sketch = dspfx.Effect("PencilSketch", threads=1, random=True)
    assert not np.array_equal(sketch.apply(frame, index=0), sketch.apply(frame, index=1))
    fixed = dspfx.Effect("PencilSketch", threads=1)
    np.testing.assert_array_equal(fixed.apply(frame, index=0), fixed.apply(frame, index=1))


def test_frame_seeds_spread_over_seeds_and_indexes():
    seeds = {dspfx.frame_seed(s, i) for s in range(20) for i in range(200)}
    assert len(seeds) == 20 * 200
    assert dspfx.frame_seed(0, 2 ** 40) != dspfx.frame_seed(0, 0)
