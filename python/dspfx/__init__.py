"""dspfx: the video effects on numpy frames.

Frames are numpy arrays of shape (height, width, 4) and dtype uint8 in the
module's byte order: B, G, R, A for the "argb" format (the bytes of the
32-bit ARGB word in memory) and V, U, Y, A for "ayuv".

    import dspfx
    wave = dspfx.Effect("wave", amplitude=20, threads=4)
    out = wave.apply(frame)

Rendering releases the interpreter lock, so Effects in different threads
render at the same time; one Effect renders one frame at a time.
"""

from dataclasses import dataclass
from typing import Any, Iterable, Iterator, List, Optional, Tuple

from . import _dspfx
from ._dspfx import RenderError, UnknownNameError, default_module_path, frame_seed

__all__ = [
    "Effect",
    "EffectInfo",
    "ParamInfo",
    "RenderError",
    "UnknownNameError",
    "default_module_path",
    "effect_info",
    "effects",
    "frame_seed",
]

MAX_FRAME_SIDE = _dspfx.MAX_FRAME_SIDE


@dataclass(frozen=True)
class ParamInfo:
    """One parameter of an effect as the catalogue describes it."""

    index: int
    key: str
    name: str
    title: str  # the display name of the module's texts ("Soft Edge"), else name
    description: str  # what it does in this effect ("" without texts)
    unit: str  # the unit of its value ("pixels"), "" where none
    name_key: str
    description_key: Optional[str]
    type: str  # "byte", "int", "float", "switch", "color", "enum", "point", "rect"
    min: Any
    max: Any
    default: Any
    range: str  # the range as text, "0 to 255", "box, circle", ...
    accepts: str  # what values it takes, as the error messages say
    items: Tuple[str, ...]  # an enumeration's item names
    item_titles: Tuple[str, ...]  # their display names


@dataclass(frozen=True)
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
    description_key: Optional[str]
    subclass: Optional[str]
    surfaces: Tuple[str, ...]
    params: Tuple[ParamInfo, ...]

    @property
    def is_transition(self) -> bool:
        return self.kind == "transition"


def _effect_info(entry: dict) -> EffectInfo:
    params = tuple(ParamInfo(**dict(p, items=tuple(p["items"]), item_titles=tuple(p["item_titles"])))
                   for p in entry["params"])
    return EffectInfo(**dict(entry, surfaces=tuple(entry["surfaces"]), params=params))


def effects(module: Optional[str] = None) -> List[EffectInfo]:
    """Every effect of the module (default: the one default_module_path() names)."""
    return [_effect_info(entry) for entry in _dspfx.catalogue(module)]


def effect_info(name: str, module: Optional[str] = None) -> EffectInfo:
    """The effect by name, identifier or name key, in any case."""
    return Effect(name, module=module).info


class Effect:
    """One effect instance with its parameters and render settings.

    Effect(name, *, module=None, threads=None, level=None, format="argb",
           field=0, aspect=(0, 0), seed=0, module_alpha=False, **params)

    name is the display name, identifier or name key, in any case; params
    are set by display name or key (P1, P2, ...), in any case. Values:
    numbers, True/False for switches, (r, g, b) for colours, (x, y) for
    points, (left, top, right, bottom) for rectangles, an item name or index
    for enumerations, or any text the dspfx tool takes. threads defaults to
    one per processor and level to the highest processing level this
    processor runs, as in the tool. Effects whose alpha carries no picture
    give the input's alpha back, as in the tool; module_alpha=True keeps
    the alpha the module wrote (the tool's --module-alpha).
    """

    def __init__(self, name: str, *, module: Optional[str] = None, threads: Optional[int] = None,
                 level: Optional[int] = None, format: str = "argb", field: int = 0, aspect=(0, 0), seed: int = 0,
                 module_alpha: bool = False, **params):
        self._module = module
        self._effect = _dspfx.Effect(name, module)
        if threads is not None:
            self._effect.threads = threads
        if level is not None:
            self._effect.level = level
        self._effect.format = format
        self._effect.field = field
        self._effect.aspect = aspect
        self._effect.seed = seed
        self._effect.module_alpha = module_alpha
        if params:
            self._effect.set_params(params)

    def __repr__(self) -> str:
        return f"dspfx.Effect({self.name!r}, {self.params!r})"

    def __reduce__(self):
        # Pickled as what makes it (for other processes and machines): the
        # effect, the module as given, the settings, the parameter values and
        # the next frame's index. Values read back exactly as they were set.
        settings = dict(module=self._module, threads=self.threads, level=self.level, format=self.format,
                        field=self.field, aspect=self.aspect, seed=self.seed,
                        module_alpha=self.module_alpha)
        return (_rebuild, (self.identifier, settings, self.params, self.next_index))

    # ---- the catalogue entry ----
    @property
    def name(self) -> str:
        return self._effect.name

    @property
    def identifier(self) -> str:
        return self._effect.identifier

    @property
    def is_transition(self) -> bool:
        return self._effect.is_transition

    @property
    def module_path(self) -> str:
        return self._effect.module_path

    @property
    def info(self) -> EffectInfo:
        return _effect_info(self._effect.info())

    # ---- parameters ----
    def set(self, **params) -> "Effect":
        """Sets parameters by keyword; returns the effect."""
        self._effect.set_params(params)
        return self

    def __getitem__(self, name: str):
        return self._effect.param(name)

    def __setitem__(self, name: str, value) -> None:
        self._effect.set_params({name: value})

    @property
    def params(self) -> dict:
        """The current values by display name."""
        return self._effect.params()

    # ---- settings ----
    threads = property(lambda self: self._effect.threads, lambda self, v: setattr(self._effect, "threads", v))
    level = property(lambda self: self._effect.level, lambda self, v: setattr(self._effect, "level", v))
    format = property(lambda self: self._effect.format, lambda self, v: setattr(self._effect, "format", v))
    field = property(lambda self: self._effect.field, lambda self, v: setattr(self._effect, "field", v))
    aspect = property(lambda self: self._effect.aspect, lambda self, v: setattr(self._effect, "aspect", v))
    seed = property(lambda self: self._effect.seed, lambda self, v: setattr(self._effect, "seed", v))
    module_alpha = property(lambda self: self._effect.module_alpha,
                            lambda self, v: setattr(self._effect, "module_alpha", v))
    next_index = property(lambda self: self._effect.next_index,
                          lambda self, v: setattr(self._effect, "next_index", v),
                          doc="The index apply gives the next frame when none is given.")

    # ---- rendering ----
    def apply(self, a, b=None, progress=None, *, out=None, index=None):
        """Renders one frame: apply(frame) for a filter, apply(a, b, progress)
        for a transition. Returns a new array, or out filled in.

        index is the frame's place in its render and seeds the random
        numbers the effect draws (see frame_seed); without it frames are
        numbered on from the last one this effect rendered, starting at 0.
        """
        return self._effect.apply(a, b, progress, out=out, index=index)

    def render(self, frames: Iterable, start: int = 0) -> Iterator:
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
    effect._effect.set_params(params, warn=False)  # warned about when they were set
    effect.next_index = next_index
    return effect
