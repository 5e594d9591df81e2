"""Milliseconds per frame of one Effect on frames in each layout the package
takes: BGRA uint8 (the module's own bytes, no copy), the old recipe for an
RGBA picture (reordered by numpy on the way in and out), and the orders and
dtypes the package converts itself. Frames are cycled through so that each
comes from memory, as a clip's do (--hot renders one frame again and again).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/orders.py [EFFECT] [WxH] [--hot]

Against an older build, alternate the two in rounds and take medians:

    for round in 1 2 3 4 5; do
      PYTHONPATH=OLD/python /usr/bin/python3 python/bench/orders.py
      PYTHONPATH=build/python /usr/bin/python3 python/bench/orders.py
    done
"""

import sys
import time

import numpy as np

import dspfx


def per_frame(render, count, repeats):
    render(0)
    start = time.perf_counter()
    for i in range(repeats):
        render(i % count)
    return (time.perf_counter() - start) / repeats * 1e3


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    hot = "--hot" in sys.argv
    name = args[0] if args else "Solarize"
    width, height = map(int, (args[1] if len(args) > 1 else "1920x1080").split("x"))
    count = 1 if hot else 8  # 8 frames of 1080p: 66 MB, more than the caches hold
    rng = np.random.default_rng(1)
    rgba = [rng.integers(0, 256, (height, width, 4), dtype=np.uint8) for _ in range(count)]
    bgra = [np.ascontiguousarray(f[..., [2, 1, 0, 3]]) for f in rgba]
    outs = [np.empty_like(f) for f in rgba]
    effect = dspfx.Effect(name)
    times = {
        "bgra uint8": per_frame(lambda i: effect.apply(bgra[i], out=outs[i]), count, 120),
        "rgba by numpy": per_frame(lambda i: effect.apply(rgba[i][..., [2, 1, 0, 3]])[..., [2, 1, 0, 3]], count, 40),
    }
    if hasattr(dspfx, "ORDERS"):  # builds that convert orders and dtypes
        rgb = [np.ascontiguousarray(f[..., :3]) for f in rgba]
        rgb_outs = [np.empty_like(f) for f in rgb]
        floats = [(f / 255).astype(np.float32) for f in rgba[:2]]
        float_outs = [np.empty_like(f) for f in floats]
        by_rgba = dspfx.Effect(name, order="rgba")
        by_rgb = dspfx.Effect(name, order="rgb")
        times["rgba uint8"] = per_frame(lambda i: by_rgba.apply(rgba[i], out=outs[i]), count, 120)
        times["rgb uint8"] = per_frame(lambda i: by_rgb.apply(rgb[i], out=rgb_outs[i]), count, 120)
        times["rgba float32"] = per_frame(lambda i: by_rgba.apply(floats[i], out=float_outs[i]), len(floats), 30)
    print(f"{name} {width}x{height}{' hot' if hot else ''}, ms per frame: " +
          ", ".join(f"{k} {v:.3f}" for k, v in times.items()))


if __name__ == "__main__":
    main()
