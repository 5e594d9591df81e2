"""Frames per second of Python threads rendering at once, each with its own
Effect on one module thread: shows the interpreter lock released while the
module renders.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/threads.py [EFFECT] [WxH] [FRAMES]
"""

import sys
import threading
import time

import numpy as np

import dspfx


def run(name, width, height, frames, count):
    frame = np.random.default_rng(0).integers(0, 256, (height, width, 4), dtype=np.uint8)
    effects = [dspfx.Effect(name, threads=1) for _ in range(count)]
    for effect in effects:
        effect.apply(frame)  # prepared outside the timing
    start = threading.Barrier(count + 1)

    def work(effect):
        out = np.empty_like(frame)
        start.wait()
        for i in range(frames):
            effect.apply(frame, out=out, index=i)

    threads = [threading.Thread(target=work, args=(e,)) for e in effects]
    for t in threads:
        t.start()
    start.wait()
    began = time.perf_counter()
    for t in threads:
        t.join()
    return count * frames / (time.perf_counter() - began)


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "Kaleidoscope"
    width, height = map(int, (sys.argv[2] if len(sys.argv) > 2 else "1280x720").split("x"))
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    base = None
    for count in (1, 2, 4):
        fps = run(name, width, height, frames, count)
        base = base or fps
        print(f"{name} {width}x{height}, {count} Python thread(s): {fps:7.1f} frames/s ({fps / base:.2f}x)")


if __name__ == "__main__":
    main()
