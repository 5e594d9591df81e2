"""The package as Python users expect one: its version and metadata, a clean
namespace with documented names, stubs that match, an evaluable repr,
parameters as attributes, warnings at the caller's line, python3 -m dspfx,
and a docstring example that runs."""

import ast
import importlib.metadata
import inspect
import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest

import dspfx
from conftest import bgra, picture

PACKAGE = os.path.dirname(dspfx.__file__)


def test_version_and_metadata_agree():
    assert dspfx.__version__ == importlib.metadata.version("dspfx")
    assert dspfx.__version__.count(".") == 2 and all(p.isdigit() for p in dspfx.__version__.split("."))
    metadata = importlib.metadata.metadata("dspfx")
    assert metadata["Name"] == "dspfx" and "numpy" in metadata.get_all("Requires-Dist")
    # The metadata found is the one beside this package, not another copy.
    files = importlib.metadata.distribution("dspfx")._path
    assert os.path.dirname(str(files)) == os.path.dirname(PACKAGE)


def test_the_namespace_holds_the_public_names_documented():
    names = [n for n in dir(dspfx) if not n.startswith("_")]
    assert names == sorted(dspfx.__all__ + ["cluster"])
    for leaked in ("Any", "Iterable", "Iterator", "dataclass", "Optional", "os", "sys", "warnings"):
        assert leaked not in dir(dspfx)
    assert dspfx.__doc__
    for name in dspfx.__all__:
        value = getattr(dspfx, name)
        if callable(value):
            assert inspect.getdoc(value), name
    for cls in (dspfx.Effect, dspfx.EffectInfo):
        for member, value in vars(cls).items():
            if not member.startswith("_") and (callable(value) or isinstance(value, property)):
                assert inspect.getdoc(value), f"{cls.__name__}.{member}"


def stub_members():
    tree = ast.parse(open(os.path.join(PACKAGE, "__init__.pyi")).read())
    top, effect = set(), set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        if isinstance(node, ast.ClassDef) and node.name == "Effect":
            for item in node.body:
                effect.add(item.name if isinstance(item, ast.FunctionDef) else item.target.id)
    return top, effect


def test_the_stubs_declare_what_the_package_has():
    top, effect = stub_members()
    assert set(dspfx.__all__) <= top and "__version__" in top
    public = {n for n in dir(dspfx.Effect) if not n.startswith("_")}
    assert {n for n in effect if not n.startswith("_")} == public
    assert os.path.exists(os.path.join(PACKAGE, "py.typed"))


@pytest.mark.parametrize("name", [e.name for e in dspfx.effects()])
def test_repr_evaluates_to_the_same_effect(name):
    effect = dspfx.Effect(name, threads=2, seed=7, aspect=(4, 3), order="rgba")
    copy = eval(repr(effect), {"dspfx": dspfx})
    assert repr(copy) == repr(effect) and copy.params == effect.params
    assert (copy.threads, copy.seed, copy.aspect, copy.order) == (2, 7, (4, 3), "rgba")


def test_repr_shows_values_as_they_were_meant():
    # repr leaves out settings at their defaults; the default thread count is
    # the processors this process may use, so the test takes another count.
    default = dspfx.Effect("Wave").threads
    threads = 2 if default != 2 else 3
    wave = dspfx.Effect("Wave", period=0.06, amplitude=0.03, threads=threads)
    assert repr(wave) == f"dspfx.Effect('Wave', threads={threads}, period=0.06, amplitude=0.03)"
    moon = dspfx.Effect("MoonLight", threads=threads, mask=(0.1, 0.2, 0.7, 0.9), masktype="circle", format="ayuv")
    assert repr(moon) == (f"dspfx.Effect('MoonLight', threads={threads}, format='ayuv', degree=15, "
                          "mask=(0.1, 0.2, 0.7, 0.9), masktype='circle', depth=0.0, inverseeffectarea=False)")
    assert repr(dspfx.Effect("Wave", threads=default)) == "dspfx.Effect('Wave', period=0.06, amplitude=0.015)"


def test_parameters_are_attributes():
    frame = bgra(picture(1, 30, 40))
    wave = dspfx.Effect("Wave", threads=1)
    wave.amplitude = 0.03
    assert wave["Amplitude"] == wave.amplitude == wave.AMPLITUDE == wave.p2 == 0.03
    wave.P1 = 0.08
    np.testing.assert_array_equal(wave.apply(frame),
                                  dspfx.Effect("Wave", threads=1, amplitude=0.03, period=0.08).apply(frame))
    assert {"amplitude", "period", "threads", "apply"} <= set(dir(wave)) and "p1" not in dir(wave)
    wave.threads = 2  # settings stay settings
    assert wave.threads == 2 and "threads" not in wave.params

    with pytest.raises(AttributeError, match=r"no parameter or setting 'amplitde'; did you mean amplitude\?"):
        wave.amplitde = 0.02
    with pytest.raises(AttributeError, match=r"did you mean period\?.*its parameters: period, amplitude"):
        wave.perod
    with pytest.raises(AttributeError, match="did you mean threads"):
        wave.thread = 4
    assert not hasattr(wave, "__dict__")  # nothing is added on the side
    with pytest.raises(AttributeError):
        wave.name = "Glass"
    with pytest.raises(ValueError, match="bad value 'loud' for Amplitude"):
        wave.amplitude = "loud"
    pencil = dspfx.Effect("PencilSketch")
    pencil.masktype, pencil.random, pencil.edgeinten = "circle", True, 70
    assert pencil.params["MaskType"] == "circle" and pencil.random and pencil["EdgeInten"] == 70
    assert [p.attribute for p in pencil.info.params][:3] == ["degree", "edge", "edgeinten"]
    # Pickled Effects keep attribute-set values.
    assert pickle.loads(pickle.dumps(pencil)).params == pencil.params


def test_warnings_point_at_the_callers_line():
    wave = dspfx.Effect("Wave")

    def line_of(call):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        assert len(caught) == 1 and "outside its range" in str(caught[0].message)
        return caught[0].filename, caught[0].lineno

    here = __file__
    assert line_of(lambda: dspfx.Effect("Wave", amplitude=0.5)) == (here, inspect.currentframe().f_lineno)
    assert line_of(lambda: wave.set(amplitude=0.5)) == (here, inspect.currentframe().f_lineno)
    assert line_of(lambda: wave.__setitem__("amplitude", 0.5)) == (here, inspect.currentframe().f_lineno)
    assert line_of(lambda: setattr(wave, "amplitude", 0.5)) == (here, inspect.currentframe().f_lineno)


def test_the_package_docstring_example_runs_without_warnings():
    example = "\n".join(line[4:] for line in dspfx.__doc__.splitlines() if line.startswith("    "))
    assert "dspfx.Effect(" in example
    frame = picture(2, 24, 32)[..., :3].copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        scope = {"frame": frame}
        exec(example, scope)
    assert scope["out"].shape == frame.shape and scope["wave"].period == 0.08


def run_module(*args, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-m", "dspfx", *args], capture_output=True, text=True, env=environment)


def test_python_m_dspfx_runs_the_tool(tool, tmp_path):
    listed = run_module("list")
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout == subprocess.run([tool, "list"], capture_output=True, text=True).stdout
    frame = bgra(picture(3, 20, 30))
    frame.tofile(tmp_path / "in.raw")
    applied = run_module("apply", "wave", str(tmp_path / "in.raw"), str(tmp_path / "out.raw"), "--size", "30x20",
                         "--threads", "1", "-q")
    assert applied.returncode == 0, applied.stderr
    np.testing.assert_array_equal(np.fromfile(tmp_path / "out.raw", np.uint8).reshape(frame.shape),
                                  dspfx.Effect("wave", threads=1).apply(frame))
    # Without the environment's DSPFX_TOOL, the tool beside the package's module.
    environment = {k: v for k, v in os.environ.items() if k != "DSPFX_TOOL"}
    found = subprocess.run([sys.executable, "-c", "import dspfx.__main__ as m; print(m.tool_path())"],
                           capture_output=True, text=True, env=environment)
    assert found.stdout.strip() == dspfx.default_tool_path() == os.path.realpath(tool)
    missing = run_module("list", DSPFX_TOOL=str(tmp_path / "no-such-tool"))
    assert missing.returncode == 2 and "cannot run" in missing.stderr
