"""The wheel the build makes installs with pip into a fresh virtual
environment and renders there as the build tree's package does."""

import glob
import os
import subprocess
import sys

import numpy as np
import pytest

import dspfx
from conftest import bgra, picture


@pytest.fixture(scope="module")
def wheel():
    # The build writes it beside the build tree's package.
    pattern = os.path.join(os.path.dirname(os.path.dirname(dspfx.__file__)), f"dspfx-{dspfx.__version__}-*.whl")
    found = glob.glob(pattern)
    if not found:
        pytest.fail(f"no wheel at {pattern} (cmake --build BUILD --target wheel makes it)")
    return found[0]


def test_the_wheel_installs_into_a_fresh_venv_and_renders(wheel, tmp_path):
    venv = tmp_path / "venv"
    # numpy comes from the system's packages (there is no package index here);
    # dspfx comes from the wheel alone.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "DSPFX_TOOL")}
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", wheel],
                               capture_output=True, text=True, env=environment)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    frame = bgra(picture(5, 33, 47))
    np.save(tmp_path / "in.npy", frame)
    script = """
import importlib.metadata, sys, numpy as np, dspfx
frame = np.load(sys.argv[1])
np.save(sys.argv[2], dspfx.Effect("Kaleidoscope", threads=2, segment=5).apply(frame))
print(dspfx.__file__, dspfx.default_module_path(), importlib.metadata.version("dspfx"), sep="\\n")
"""
    ran = subprocess.run([python, "-c", script, str(tmp_path / "in.npy"), str(tmp_path / "out.npy")],
                         capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    package, module, version = ran.stdout.split()
    site = str(venv / "lib")
    assert package.startswith(site) and module.startswith(site) and version == dspfx.__version__
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"),
                                  dspfx.Effect("Kaleidoscope", threads=2, segment=5).apply(frame))

    # The tool inside the wheel, as python3 -m dspfx and as the dspfx command.
    for command in ([python, "-m", "dspfx", "list", "wave"], [str(venv / "bin" / "dspfx"), "list", "wave"]):
        listed = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=tmp_path)
        assert listed.returncode == 0 and "Wave (filter)" in listed.stdout, listed.stderr

    removed = subprocess.run([python, "-m", "pip", "uninstall", "-y", "dspfx"], capture_output=True, text=True,
                             env=environment)
    assert removed.returncode == 0, removed.stderr
    assert not os.path.exists(os.path.dirname(package)) or not os.listdir(os.path.dirname(package))
