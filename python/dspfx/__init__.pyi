import os
from collections.abc import Iterable, Iterator
from fractions import Fraction
from typing import Any, Literal, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
__all__: list[str]

MAX_FRAME_SIDE: int
ORDERS: tuple[str, ...]

# A frame: (height, width, 4), (height, width, 3) or (height, width) of uint8, float32 or float64.
_Frame = npt.NDArray[Union[np.uint8, np.float32, np.float64]]
_Order = Literal["bgra", "rgba", "bgr", "rgb"]
_Format = Literal["argb", "bgra", "ayuv", "vuya"]
_Aspect = Union[tuple[int, int], str, None]
# What a parameter takes: a number, a switch, a colour, a point, a rectangle,
# an item name or index, or the text the tool takes.
_Value = Union[int, float, bool, str, tuple[float, ...], tuple[int, int, int]]

class RenderError(RuntimeError): ...
class UnknownNameError(KeyError): ...

def default_module_path() -> str: ...
def default_tool_path() -> str | None: ...
def frame_seed(seed: int, index: int) -> int: ...

class ParamInfo:
    index: int
    key: str
    name: str
    attribute: str
    title: str
    description: str
    unit: str
    name_key: str
    description_key: str | None
    type: str
    min: Any
    max: Any
    default: Any
    range: str
    accepts: str
    items: tuple[str, ...]
    item_titles: tuple[str, ...]
    def __init__(self, index: int, key: str, name: str, attribute: str, title: str, description: str, unit: str,
                 name_key: str, description_key: str | None, type: str, min: Any, max: Any, default: Any,
                 range: str, accepts: str, items: tuple[str, ...], item_titles: tuple[str, ...]) -> None: ...

class EffectInfo:
    index: int
    name: str
    identifier: str
    kind: str
    inputs: int
    title: str
    description: str
    author: str
    vendor: str
    name_key: str
    description_key: str | None
    subclass: str | None
    surfaces: tuple[str, ...]
    params: tuple[ParamInfo, ...]
    def __init__(self, index: int, name: str, identifier: str, kind: str, inputs: int, title: str, description: str,
                 author: str, vendor: str, name_key: str, description_key: str | None, subclass: str | None,
                 surfaces: tuple[str, ...], params: tuple[ParamInfo, ...]) -> None: ...
    @property
    def is_transition(self) -> bool: ...

def effects(module: str | None = None) -> list[EffectInfo]: ...
def effect_info(name: str, module: str | None = None) -> EffectInfo: ...

class Effect:
    def __init__(self, name: str, *, module: str | None = None, threads: int | None = None, level: int | None = None,
                 format: _Format = "argb", order: _Order = "bgra", field: int = 0, aspect: _Aspect = (0, 0),
                 seed: int = 0, module_alpha: bool = False, **params: _Value) -> None: ...
    # Parameters as attributes (effect.amplitude).
    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def identifier(self) -> str: ...
    @property
    def is_transition(self) -> bool: ...
    @property
    def module_path(self) -> str: ...
    @property
    def info(self) -> EffectInfo: ...
    def set(self, **params: _Value) -> Effect: ...
    def __getitem__(self, name: str) -> Any: ...
    def __setitem__(self, name: str, value: _Value) -> None: ...
    @property
    def params(self) -> dict[str, Any]: ...
    threads: int
    level: int
    format: str
    order: str
    field: int
    aspect: tuple[int, int]
    seed: int
    module_alpha: bool
    next_index: int
    @overload
    def apply(self, a: _Frame, *, out: _Frame | None = None, index: int | None = None) -> _Frame: ...
    @overload
    def apply(self, a: _Frame, b: _Frame, progress: float, *, out: _Frame | None = None,
              index: int | None = None) -> _Frame: ...
    def render(self, frames: Iterable[Any], start: int = 0) -> Iterator[_Frame]: ...

class VideoFrame(np.ndarray):
    index: int
    pts: int
    duration: int
    time: float

class Reader(Iterator[VideoFrame]):
    order: str
    dtype: np.dtype
    path: str
    def __init__(self, path: str | os.PathLike[str], *, order: _Order = "bgra", dtype: Any = "uint8",
                 threads: int = 0, autorotate: bool = True) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def shape(self) -> tuple[int, int, int]: ...
    @property
    def rate(self) -> Fraction: ...
    @property
    def time_base(self) -> Fraction: ...
    @property
    def frame_count(self) -> int: ...
    @property
    def duration(self) -> float: ...
    @property
    def metadata(self) -> dict[str, str]: ...
    @property
    def stream_metadata(self) -> dict[str, str]: ...
    @property
    def codec(self) -> str: ...
    @property
    def audio(self) -> dict[str, Any] | None: ...
    def read(self) -> VideoFrame | None: ...
    def __iter__(self) -> Reader: ...
    def __next__(self) -> VideoFrame: ...
    def __enter__(self) -> Reader: ...
    def __exit__(self, *exc: object) -> bool: ...

class Writer:
    order: str
    path: str
    def __init__(self, path: str | os.PathLike[str], like: Reader | None = None, *, rate: Any = None,
                 order: _Order | None = None, codec: str | None = None, crf: int | None = None,
                 lossless: bool = False, alpha: bool = False, threads: int = 0) -> None: ...
    @property
    def written(self) -> int: ...
    def write(self, frame: _Frame, *, index: int | None = None) -> None: ...
    def close(self) -> None: ...
    def discard(self) -> None: ...
    def __enter__(self) -> Writer: ...
    def __exit__(self, *exc: object) -> bool: ...

def read(path: str | os.PathLike[str], *, order: _Order = "bgra", dtype: Any = "uint8", threads: int = 0,
         autorotate: bool = True) -> Reader: ...
def write(path: str | os.PathLike[str], frames: Iterable[_Frame], like: Reader | None = None,
          **options: Any) -> int: ...
