# Types of the bidules module, for editors and type checkers.
import concurrent.futures
from os import PathLike
from typing import Any, Iterable, Mapping, Sequence, Union

import numpy
import numpy.typing

__version__: str

# Each setting by its Python name: name (the tool's), unit, default, low, high, meaning.
SETTINGS: dict[str, dict[str, Any]]
# The columns of flock.measures(), in the tool's order.
MEASURES: list[str]

_Number = Union[int, float, str]
_Path = Union[str, PathLike[str]]

class Flock:
    """A flock of bidules in a box, seeded as bidules-cli seeds it."""

    def __init__(
        self,
        count: int = 400,
        size: Sequence[int] = (750, 500, 250),
        seed: int | None = None,
        **settings: _Number,
    ) -> None: ...
    @staticmethod
    def load(path: _Path) -> Flock:
        """The flock of a checkpoint, as the tool's --resume reads it."""
    def step(self, n: int = 1, threads: int = 1) -> None:
        """Makes n steps, with the interpreter's lock released, the updates of a
        flock of 20000 bidules or more on `threads` threads (the same flock for any number)."""
    def record(self, steps: int, every: int = 1, threads: int = 1) -> dict[str, numpy.typing.NDArray[Any]]:
        """Makes `steps` steps and gives copies of the flock now and after every
        `every`-th step: "step" (frames,), "positions" and "velocities" (frames, count, 3)."""
    @property
    def positions(self) -> numpy.typing.NDArray[numpy.float32]:
        """(count, 3) positions in pixels, read-only, over the flock's own records:
        live, so a list of them holds the flock as it stands; copy to keep a step's."""
    @property
    def velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """(count, 3) velocities in pixels per step, read-only, over the flock's own records."""
    @property
    def centre(self) -> tuple[float, float, float]: ...
    @property
    def steps(self) -> int: ...
    @property
    def seed(self) -> int: ...
    @property
    def count(self) -> int: ...
    @property
    def size(self) -> tuple[int, int, int]: ...
    @property
    def settings(self) -> dict[str, int | float]: ...
    def set(self, **settings: _Number) -> None:
        """Changes settings by name, from the next step on; all of them or none."""
    def measures(self) -> dict[str, int | float]:
        """The measures of the flock now: the columns of bidules-cli --measures."""
    def copy(self) -> Flock:
        """A twin that carries on by itself."""
    def __copy__(self) -> Flock: ...
    def __deepcopy__(self, memo: Any) -> Flock: ...
    def save(self, path: _Path) -> None:
        """Writes the flock as a checkpoint in the tool's format."""
    def image(self, alpha: bool = False) -> numpy.typing.NDArray[numpy.uint8]:
        """The surface as the tool's --png shows it: (height, width, 3), or 4 with alpha."""
    def _repr_png_(self) -> bytes: ...

def sweep(
    seeds: Union[Iterable[int], int, str],
    settings: Mapping[str, Union[_Number, Sequence[_Number]]] | None = None,
    steps: int = 200,
    count: int = 400,
    jobs: int | None = None,
    size: Sequence[int] | None = None,
    executor: concurrent.futures.Executor | None = None,
) -> Any:
    """The tool's sweep: a pandas DataFrame (or a list of dicts) with --summary's columns.

    On threads, or with executor, a task a run on it (the same rows to the bit)."""

def _run(definition: Mapping[str, Any]) -> tuple[int, str, list[float], list[float]]:
    """A sweep's run as an executor's task: (status, message, last values, means)."""
