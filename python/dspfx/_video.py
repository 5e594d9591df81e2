"""Video files: frames read and written through the tool's own media library.

Reading decodes and converts as ``dspfx apply`` does (the same decoder, the
same colour conversion, frames turned upright); a writer made ``like`` a
reader keeps that file's rate, timestamps, colour description, metadata and
sound as ``dspfx apply`` does, so a script that applies an Effect frame by
frame writes the tool's bytes.
"""

from __future__ import annotations

import errno as _errno
import os as _os
import warnings as _warnings
from fractions import Fraction as _Fraction

import numpy as _np

from . import _dspfx

_ORDERS = ("bgra", "rgba", "bgr", "rgb")
_DTYPES = ("uint8", "float32", "float64")


def _check_order(order: str) -> str:
    if order not in _ORDERS:
        raise ValueError(f"bad order {order!r}: expected bgra, rgba, bgr or rgb")
    return order


class VideoFrame(_np.ndarray):
    """A frame of a video file: a numpy array that knows its place in the file.

    ``index`` counts the frames from 0, ``pts`` and ``duration`` are in the
    video stream's ``time_base``, ``time`` is ``pts * time_base`` in seconds.
    Arrays derived from it (slices, ``astype``, arithmetic) keep these; the
    results of ``Effect.apply`` are plain arrays.
    """

    index: int
    pts: int
    duration: int
    time: float

    def __array_finalize__(self, obj):
        self.index = getattr(obj, "index", None)
        self.pts = getattr(obj, "pts", None)
        self.duration = getattr(obj, "duration", None)
        self.time = getattr(obj, "time", None)

    def __reduce__(self):
        # Pickles as a plain array with its place.
        return (_rebuild_frame, (_np.asarray(self), self.index, self.pts, self.duration, self.time))


def _rebuild_frame(array, index, pts, duration, time):
    frame = array.view(VideoFrame)
    frame.index, frame.pts, frame.duration, frame.time = index, pts, duration, time
    return frame


class Reader:
    """The frames of a video file, one after another (an iterator).

    ``for frame in dspfx.read("in.mp4")`` gives each frame as a
    :class:`VideoFrame` of shape (height, width, 4) or (height, width, 3) in
    ``order`` ("bgra", the default, "rgba", "bgr", "rgb") and ``dtype``
    (uint8, or float32 / float64 from 0 to 1 as ``Effect.apply`` takes them).
    ``threads`` are the decoder's and the conversion's (0: one per processor);
    ``autorotate=False`` gives frames as stored rather than as displayed.
    Frames are decoded and converted a few ahead on a thread of the
    reader's; waiting for one releases the interpreter lock. Closing a
    writer made like this reader ends the reading.

        wave = dspfx.Effect("wave", amplitude=0.02)
        with dspfx.read("in.mp4") as clip, dspfx.Writer("out.mp4", like=clip) as out:
            for frame in clip:
                out.write(wave.apply(frame, index=frame.index))
    """

    def __init__(self, path, *, order: str = "bgra", dtype="uint8", threads: int = 0, autorotate: bool = True):
        path = _os.fspath(path)
        if not _os.path.exists(path):  # (the media library reads local files only)
            raise FileNotFoundError(_errno.ENOENT, _os.strerror(_errno.ENOENT), path)
        self.order: str = _check_order(order)
        self.dtype = _np.dtype(dtype)
        if self.dtype.name not in _DTYPES:
            raise TypeError(f"frames are read as uint8, float32 or float64, not {self.dtype}")
        self.path: str = path
        self._source = _dspfx.VideoSource(path, int(threads), bool(autorotate))
        base = self._source.time_base
        self._time_base = _Fraction(base[0], base[1])

    @property
    def width(self) -> int:
        """The width of the frames (as displayed, unless autorotate=False)."""
        return self._source.width

    @property
    def height(self) -> int:
        """The height of the frames."""
        return self._source.height

    @property
    def shape(self) -> tuple:
        """The shape of each frame's array."""
        return (self.height, self.width, len(self.order))

    @property
    def rate(self) -> _Fraction:
        """The frame rate, in frames per second."""
        num, den = self._source.rate
        return _Fraction(num, den) if den else _Fraction(0)

    @property
    def time_base(self) -> _Fraction:
        """The unit of the frames' pts and duration, in seconds."""
        return self._time_base

    @property
    def frame_count(self) -> int:
        """The frames in the file as the container says or its duration implies; 0 when unknown."""
        return self._source.frame_count

    @property
    def duration(self) -> float:
        """The file's duration in seconds (0 when unknown)."""
        return self._source.duration

    @property
    def metadata(self) -> dict:
        """The container's tags (title, creation_time, ...)."""
        return self._source.metadata

    @property
    def stream_metadata(self) -> dict:
        """The video stream's tags (language, handler_name, ...)."""
        return self._source.stream_metadata

    @property
    def codec(self) -> str:
        """The video stream's codec name."""
        return self._source.codec

    @property
    def audio(self):
        """The audio stream a writer made like this reader keeps: a dict of
        codec, sample_rate, channels and metadata, or None."""
        return self._source.audio

    def read(self):
        """The next frame, or None at the end."""
        got = self._source.next(self.order, self.dtype.name)
        if got is None:
            return None
        array, index, pts, duration = got
        frame = array.view(VideoFrame)
        frame.index, frame.pts, frame.duration = index, pts, duration
        frame.time = float(pts * self._time_base)
        return frame

    def __iter__(self):
        return self

    def __next__(self) -> VideoFrame:
        frame = self.read()
        if frame is None:
            raise StopIteration
        return frame

    def close(self) -> None:
        """Stops reading (its thread ends; a writer made like it still finishes)."""
        self._source.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self) -> str:
        return (f"<dspfx.Reader {self.path!r}: {self.width}x{self.height}, {self.rate} frames/s, "
                f"{self.frame_count} frames, order={self.order!r}>")


class Writer:
    """A video file written frame by frame; use it as a context manager.

    ``like=reader`` takes the reader's size, rate, timestamps, colour
    description, metadata and sound as ``dspfx apply`` does: the k-th frame
    written gets the time of the reader's frame k (or of frame ``index``
    when given, or when the frame is a :class:`VideoFrame`) and is followed
    by the sound read with it; at the end, when the latest frame written
    was the video's last, the rest of the file's sound follows.
    Without ``like`` the size is the first frame's and frames follow at
    ``rate`` (default 25), with no sound. ``order`` is the frames' channel
    order (default: the reader's, else "bgra"); ``codec``, ``crf``,
    ``lossless`` and ``threads`` are the tool's --codec, --crf, --lossless
    and --threads; ``alpha`` keeps alpha where the encoder can (without
    ``like``). The file appears under its name only when the writer closes
    without an error. Frames are copied and encoded on a thread of the
    writer's, so an array may be reused once ``write`` returns; a failure
    there is raised by the next ``write`` or by ``close``.
    """

    def __init__(self, path, like: Reader | None = None, *, rate=None, order: str | None = None,
                 codec: str | None = None, crf: int | None = None, lossless: bool = False,
                 alpha: bool = False, threads: int = 0):
        path = _os.fspath(path)
        if like is not None and not isinstance(like, Reader):
            raise TypeError(f"like must be a dspfx.Reader, not {type(like).__name__}")
        if like is not None and rate is not None:
            raise ValueError("a writer made like a reader takes its rate; give rate or like, not both")
        if rate is None:
            rate = 25
        rate = _Fraction(rate).limit_denominator(1 << 20)
        if rate <= 0:
            raise ValueError(f"rate must be a positive number of frames per second, not {rate}")
        self.order: str = _check_order(order if order is not None else (like.order if like else "bgra"))
        self.path: str = path
        self._sink = _dspfx.VideoSink(path, like._source if like is not None else None, rate.numerator,
                                      rate.denominator, codec or "", -1 if crf is None else int(crf),
                                      bool(lossless), int(threads), bool(alpha))
        self._open = True

    @property
    def written(self) -> int:
        """The frames written so far."""
        return self._sink.written

    def write(self, frame, *, index: int | None = None) -> None:
        """Encodes one frame (an array of the writer's order, any dtype Effect.apply takes)."""
        if not self._open:
            raise ValueError(f"{self.path} is closed")
        if index is None and isinstance(frame, VideoFrame):
            index = frame.index
        self._sink.write(frame, self.order, index)

    def close(self) -> None:
        """Finishes the file: the encoders flushed, the rest of the sound, the file under its name."""
        if self._open:
            self._open = False
            self._sink.finish()

    def discard(self) -> None:
        """Drops the file unmade."""
        self._open = False
        self._sink.discard()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self.discard()
        return False

    def __del__(self):
        if getattr(self, "_open", False) and self._sink.written:
            _warnings.warn(f"dspfx.Writer for {self.path} was not closed: the file was not made",
                           ResourceWarning, stacklevel=2)

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<dspfx.Writer {self.path!r}: {self.written} frames, {state}>"


def read(path, *, order: str = "bgra", dtype="uint8", threads: int = 0, autorotate: bool = True) -> Reader:
    """The frames of a video file: ``for frame in dspfx.read("in.mp4")`` (see :class:`Reader`)."""
    return Reader(path, order=order, dtype=dtype, threads=threads, autorotate=autorotate)


def write(path, frames, like: Reader | None = None, **options) -> int:
    """Writes the frames of an iterable to a video file (see :class:`Writer`);
    returns the number of frames written."""
    with Writer(path, like, **options) as writer:
        for frame in frames:
            writer.write(frame)
        return writer.written
