"""dspfx: the video effects on numpy frames.

A frame is a numpy array of shape (height, width, 4) or (height, width, 3),
of uint8, or of float32 or float64 from 0 to 1. Its channel order is the
Effect's ``order``: "bgra" (the default: the module's own bytes, B, G, R, A),
"rgba", "bgr" or "rgb". A frame comes back in the order, channel count and
dtype it went in. Three-channel frames render as opaque (alpha 255). A grey
frame, (height, width), renders as an opaque picture of B = G = R and comes
back as (77 R + 150 G + 29 B + 128) / 256 rounded down, so grey stays grey.

Floats become bytes as round(x * 255) with halves rounded up, after holding
x to 0..1 (NaN reads as 0); bytes come back as b / 255 in the input's
precision, so byte values survive the round trip.

    import dspfx
    wave = dspfx.Effect("wave", amplitude=0.02, threads=4, order="rgb")
    out = wave.apply(frame)          # frame: (height, width, 3) uint8, RGB
    wave.period = 0.08               # parameters are attributes too

The "ayuv" format renders V, U, Y, A bytes (order "bgra" only).

Video files: ``dspfx.read(path)`` gives a file's frames through the tool's
own decoder and conversion, and ``dspfx.Writer(path, like=reader)`` writes
frames with the reader's rate, timestamps, metadata and sound, as
``dspfx apply`` does (see ``help(dspfx.Reader)``).

Rendering releases the interpreter lock, so Effects in different threads
render at the same time; one Effect renders one frame at a time.
"""

from __future__ import annotations

import difflib as _difflib
import os as _os
import sys as _sys
import warnings as _warnings
from dataclasses import dataclass as _dataclass

from . import _dspfx
from ._dspfx import RenderError, UnknownNameError, default_module_path, default_tool_path, frame_seed
from ._video import Reader, VideoFrame, Writer, read, write

__version__: str = _dspfx.__version__

__all__ = [
    "MAX_FRAME_SIDE",
    "ORDERS",
    "Effect",
    "EffectInfo",
    "ParamInfo",
    "Reader",
    "RenderError",
    "UnknownNameError",
    "VideoFrame",
    "Writer",
    "default_module_path",
    "default_tool_path",
    "effect_info",
    "effects",
    "frame_seed",
    "read",
    "write",
]

#: The largest width or height of a frame, in pixels.
MAX_FRAME_SIDE: int = _dspfx.MAX_FRAME_SIDE
#: The channel orders a frame may have.
ORDERS = ("bgra", "rgba", "bgr", "rgb")

RenderError.__doc__ = "The module refused the frame geometry or a setting, or failed to render."
UnknownNameError.__doc__ = "An unknown effect or parameter name (a KeyError); the message names close matches."


def __dir__():
    return sorted(__all__ + ["__version__", "cluster"])


def __getattr__(name: str):
    # dspfx.cluster (the cluster renderer) is imported when first used.
    if name == "cluster":
        import importlib
        return importlib.import_module(".cluster", __name__)
    raise AttributeError(f"module 'dspfx' has no attribute {name!r}", name=name)


def _warn(message: str) -> None:
    """A UserWarning at the line of the first caller outside this package."""
    level, frame = 1, _sys._getframe(0)
    while frame is not None and _os.path.dirname(frame.f_code.co_filename) == _os.path.dirname(__file__):
        frame, level = frame.f_back, level + 1
    _warnings.warn(message, UserWarning, stacklevel=level)


def _attribute(name: str) -> str:
    """A parameter's attribute name: its display name in lower case."""
    return "".join(c if c.isalnum() else "_" for c in name.lower())


@_dataclass(frozen=True)
class ParamInfo:
    """One parameter of an effect as the catalogue describes it."""

    index: int
    key: str
    name: str
    attribute: str  # the attribute an Effect offers it as ("masktype")
    title: str  # the display name of the module's texts ("Soft Edge"), else name
    description: str  # what it does in this effect ("" without texts)
    unit: str  # the unit of its value ("pixels"), "" where none
    name_key: str
    description_key: "str | None"
    type: str  # "byte", "int", "float", "switch", "color", "enum", "point", "rect"
    min: object
    max: object
    default: object
    range: str  # the range as text, "0 to 255", "box, circle", ...
    accepts: str  # what values it takes, as the error messages say
    items: "tuple[str, ...]"  # an enumeration's item names
    item_titles: "tuple[str, ...]"  # their display names


@_dataclass(frozen=True)
class EffectInfo:
    """One effect of the catalogue."""

    index: int
    name: str
    identifier: str
    kind: str  # "filter" or "transition"
    inputs: int
    title: str  # the display name of the module's texts ("Fish Eye"), else name
    description: str  # what it does and looks like ("" without texts)
    author: str
    vendor: str
    name_key: str
    description_key: "str | None"
    subclass: "str | None"
    surfaces: "tuple[str, ...]"
    params: "tuple[ParamInfo, ...]"

    @property
    def is_transition(self) -> bool:
        """Whether it blends two frames (a transition) rather than changing one."""
        return self.kind == "transition"


def _effect_info(entry: dict) -> EffectInfo:
    params = tuple(ParamInfo(**dict(p, attribute=_attribute(p["name"]), items=tuple(p["items"]),
                                    item_titles=tuple(p["item_titles"])))
                   for p in entry["params"])
    return EffectInfo(**dict(entry, surfaces=tuple(entry["surfaces"]), params=params))


def effects(module: "str | None" = None) -> "list[EffectInfo]":
    """Every effect of the module (default: the one default_module_path() names)."""
    return [_effect_info(entry) for entry in _dspfx.catalogue(module)]


def effect_info(name: str, module: "str | None" = None) -> EffectInfo:
    """The effect by name, identifier or name key, in any case."""
    return Effect(name, module=module).info


# The settings an Effect takes besides its parameters, in the order repr shows them.
_SETTINGS = ("threads", "level", "format", "order", "field", "aspect", "seed", "module_alpha")


class Effect:
    """One effect instance with its parameters and render settings.

    Effect(name, *, module=None, threads=None, level=None, format="argb",
           order="bgra", field=0, aspect=(0, 0), seed=0, module_alpha=False,
           **params)

    name is the display name, identifier or name key, in any case; params
    are set by display name or key (P1, P2, ...), in any case, and read and
    set as attributes too (``effect.amplitude = 0.03``). Values: numbers,
    True/False for switches, (r, g, b) for colours, (x, y) for points,
    (left, top, right, bottom) for rectangles, an item name or index for
    enumerations, or any text the dspfx tool takes; values outside a
    parameter's range are passed on with a warning. threads defaults to one
    per processor and level to the highest processing level this processor
    runs, as in the tool. format is "argb" (also named "bgra") or "ayuv"
    (also named "vuya"); order is the frames' channel order (see the
    package's documentation). Effects whose alpha carries no picture give
    the input's alpha back, as in the tool; module_alpha=True keeps the
    alpha the module wrote (the tool's --module-alpha).
    """

    __slots__ = ("_module", "_effect", "_attributes")

    def __init__(self, name: str, *, module: "str | None" = None, threads: "int | None" = None,
                 level: "int | None" = None, format: str = "argb", order: str = "bgra", field: int = 0,
                 aspect=(0, 0), seed: int = 0, module_alpha: bool = False, **params):
        self._module = module
        self._effect = _dspfx.Effect(name, module)
        self._attributes = {}
        for p in self._effect.info()["params"]:
            self._attributes[_attribute(p["name"])] = p["key"] or p["name"]
            if p["key"]:
                self._attributes.setdefault(p["key"].lower(), p["key"])
        if threads is not None:
            self._effect.threads = threads
        if level is not None:
            self._effect.level = level
        self._effect.format = format
        self._effect.order = order
        self._effect.field = field
        self._effect.aspect = aspect
        self._effect.seed = seed
        self._effect.module_alpha = module_alpha
        if params:
            self._set_params(params)

    def _set_params(self, params: dict) -> None:
        for message in self._effect.set_params(params):
            _warn(message)

    def __repr__(self) -> str:
        fresh = _dspfx.Effect(self.identifier, self._module)
        arguments = [repr(self.name)]
        if self._module is not None:
            arguments.append(f"module={self._module!r}")
        defaults = dict(threads=fresh.threads, level=fresh.level, format="argb", order="bgra", field=0,
                        aspect=(0, 0), seed=0, module_alpha=False)
        arguments += [f"{key}={getattr(self, key)!r}" for key in _SETTINGS if getattr(self, key) != defaults[key]]
        arguments += [f"{_attribute(name)}={value!r}" for name, value in self.params.items()]
        return f"dspfx.Effect({', '.join(arguments)})"

    def __reduce__(self):
        # Pickled as what makes it (for other processes and machines): the
        # effect, the module as given, the settings, the parameter values and
        # the next frame's index. Values read back exactly as they were set.
        settings = {key: getattr(self, key) for key in _SETTINGS}
        settings["module"] = self._module
        return (_rebuild, (self.identifier, settings, self.params, self.next_index))

    # ---- parameters as attributes ----
    def _parameter_key(self, name: str) -> str:
        key = self._attributes.get(name.lower())
        if key is None:
            offered = [a for a in self._attributes if not (a[0] == "p" and a[1:].isdigit())]
            close = _difflib.get_close_matches(name.lower(), offered + list(_SETTINGS), n=3, cutoff=0.6)
            hint = f"; did you mean {' or '.join(close)}?" if close else ""
            raise AttributeError(f"{self.name} has no parameter or setting {name!r}{hint} "
                                 f"(its parameters: {', '.join(offered) or 'none'})", name=name, obj=self)
        return key

    def __getattr__(self, name: str):
        # Called only for names that are not the class's own.
        if name.startswith("_"):
            raise AttributeError(name, name=name, obj=self)
        return self._effect.param(self._parameter_key(name))

    def __setattr__(self, name: str, value) -> None:
        if name.startswith("_") or hasattr(type(self), name):
            object.__setattr__(self, name, value)
        else:
            self._set_params({self._parameter_key(name): value})

    def __dir__(self):
        offered = [a for a in self._attributes if not (a[0] == "p" and a[1:].isdigit())]
        return sorted(set(object.__dir__(self)) | set(offered))

    # ---- the catalogue entry ----
    @property
    def name(self) -> str:
        """The effect's display name ("FishEye")."""
        return self._effect.name

    @property
    def identifier(self) -> str:
        """The effect's identifier in the module's catalogue."""
        return self._effect.identifier

    @property
    def is_transition(self) -> bool:
        """Whether it blends two frames: apply(a, b, progress)."""
        return self._effect.is_transition

    @property
    def module_path(self) -> str:
        """The effect module file it was loaded from."""
        return self._effect.module_path

    @property
    def info(self) -> EffectInfo:
        """Its catalogue entry (as effect_info gives it)."""
        return _effect_info(self._effect.info())

    # ---- parameters ----
    def set(self, **params) -> "Effect":
        """Sets parameters by keyword; returns the effect."""
        self._set_params(params)
        return self

    def __getitem__(self, name: str):
        return self._effect.param(name)

    def __setitem__(self, name: str, value) -> None:
        self._set_params({name: value})

    @property
    def params(self) -> dict:
        """The current values by display name (floats as their single-precision value reads)."""
        return self._effect.params()

    # ---- settings ----
    @property
    def threads(self) -> int:
        """Worker threads the module renders with (1 to 256)."""
        return self._effect.threads

    @threads.setter
    def threads(self, value: int) -> None:
        self._effect.threads = value

    @property
    def level(self) -> int:
        """The module's processing level (its vector forms); 0 to 100."""
        return self._effect.level

    @level.setter
    def level(self, value: int) -> None:
        self._effect.level = value

    @property
    def format(self) -> str:
        """The module format: "argb" (B, G, R, A bytes) or "ayuv" (V, U, Y, A bytes)."""
        return self._effect.format

    @format.setter
    def format(self, value: str) -> None:
        self._effect.format = value

    @property
    def order(self) -> str:
        """The frames' channel order: "bgra", "rgba", "bgr" or "rgb"."""
        return self._effect.order

    @order.setter
    def order(self, value: str) -> None:
        self._effect.order = value

    @property
    def field(self) -> int:
        """0 renders whole frames, 1 the first field (even lines), 2 the second."""
        return self._effect.field

    @field.setter
    def field(self, value: int) -> None:
        self._effect.field = value

    @property
    def aspect(self) -> "tuple[int, int]":
        """The pixel aspect ratio (W, H); (0, 0) for square pixels. Also set as "W:H"."""
        return self._effect.aspect

    @aspect.setter
    def aspect(self, value) -> None:
        self._effect.aspect = value

    @property
    def seed(self) -> int:
        """The render's seed (0 to 4294967295); frame i draws from frame_seed(seed, i)."""
        return self._effect.seed

    @seed.setter
    def seed(self, value: int) -> None:
        self._effect.seed = value

    @property
    def module_alpha(self) -> bool:
        """True keeps the alpha the module wrote; False gives such effects the input's alpha back."""
        return self._effect.module_alpha

    @module_alpha.setter
    def module_alpha(self, value: bool) -> None:
        self._effect.module_alpha = value

    @property
    def next_index(self) -> int:
        """The index apply gives the next frame when none is given."""
        return self._effect.next_index

    @next_index.setter
    def next_index(self, value: int) -> None:
        self._effect.next_index = value

    # ---- rendering ----
    def apply(self, a, b=None, progress=None, *, out=None, index=None):
        """Renders one frame: apply(frame) for a filter, apply(a, b, progress)
        for a transition (progress 0 to 1). Returns a new array of the
        input's shape and dtype, or out (of the input's shape, any of the
        dtypes) filled in.

        index is the frame's place in its render and seeds the random
        numbers the effect draws (see frame_seed); without it frames are
        numbered on from the last one this effect rendered, starting at 0.
        """
        return self._effect.apply(a, b, progress, out=out, index=index)

    def render(self, frames, start: int = 0):
        """Renders a sequence (frames, or (a, b, progress) triples for a
        transition), frame k as index start + k; yields the outputs."""
        for k, frame in enumerate(frames):
            if self.is_transition:
                a, b, progress = frame
                yield self._effect.apply(a, b, progress, index=start + k)
            else:
                yield self._effect.apply(frame, index=start + k)


def _rebuild(identifier, settings, params, next_index):
    effect = Effect(identifier, **settings)
    effect._effect.set_params(params)  # warned about when they were set
    effect.next_index = next_index
    return effect
