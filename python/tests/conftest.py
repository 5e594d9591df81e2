"""Shared pieces of the package's tests: the tool to compare with, frames,
and a small PNG writer (the tests make their own pictures)."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import dspfx


def tool_path():
    path = os.environ.get("DSPFX_TOOL")
    if path:
        return path
    # The build tree: the tool lies beside the module the package found.
    return os.path.join(os.path.dirname(dspfx.default_module_path()), "dspfx")


@pytest.fixture(scope="session")
def tool():
    path = tool_path()
    if not os.access(path, os.X_OK):
        pytest.fail(f"the dspfx tool is not at {path} (set DSPFX_TOOL)")
    return path


def run_tool(tool, *args):
    result = subprocess.run([tool, *args, "-q"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def write_png(path, rgba):
    """An 8-bit RGBA PNG of an (H, W, 4) uint8 array."""
    height, width, _ = rgba.shape
    rows = b"".join(b"\x00" + rgba[y].tobytes() for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
                chunk(b"IEND", b""))


def picture(seed, height, width):
    """Smooth shapes with noise and hard edges, so every effect has work."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([(x * 255 // max(width - 1, 1)), (y * 255 // max(height - 1, 1)),
                     ((x + y) * 7) % 256, np.full_like(x, 255)], axis=-1)
    base[(x // 5 + y // 4) % 3 == 0, :3] //= 3
    noise = rng.integers(-30, 31, size=base.shape)
    noise[..., 3] = 0
    rgba = np.clip(base + noise, 0, 255).astype(np.uint8)
    rgba[..., 3] = rng.integers(128, 256, size=(height, width))
    return rgba


def bgra(rgba):
    """The module's bytes of an RGBA picture in the argb format."""
    return np.ascontiguousarray(rgba[..., [2, 1, 0, 3]])


def read_raw(path, height, width):
    data = np.fromfile(path, dtype=np.uint8)
    return data.reshape(-1, height, width, 4)
