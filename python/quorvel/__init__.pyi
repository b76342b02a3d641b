from typing import Any, Callable, Sequence, TypedDict, final

from typing_extensions import disjoint_base

__all__ = [
    "Engine",
    "AgentJournal",
    "Keyword",
    "parse_edn",
    "QuorvelError",
    "EvalError",
    "CompileError",
    "HandlerError",
    "EffectNotFoundError",
    "LimitError",
]

__version__: str

class _Limits(TypedDict):
    max_steps: int | None
    max_memory: int | None
    timeout: float | None

class _AgentResult(TypedDict):
    value: Any
    lineage_message: str | None

@final
class Engine:
    def __new__(cls, *, max_steps: int | None = None, max_memory: int | None = None, timeout: float | None = None) -> Engine: ...
    @staticmethod
    def bare(*, max_steps: int | None = None, max_memory: int | None = None, timeout: float | None = None) -> Engine: ...
    @staticmethod
    def with_defaults(*, max_steps: int | None = None, max_memory: int | None = None, timeout: float | None = None) -> Engine: ...
    @property
    def limits(self) -> _Limits:
        """The limits of each evaluation call: max_steps, max_memory (bytes; None: half the machine's memory) and timeout (None: no limit)."""
    def interrupt(self) -> None:
        """Stops the running evaluation with LimitError; may be called from any thread."""
    def eval(self, src: str) -> Any: ...
    def eval_with_source(self, src: str, source_name: str) -> Any: ...
    def define(self, name: str, val: Any) -> None: ...
    def define_fn(self, name: str, func: Callable[..., Any]) -> None: ...
    def register_handler(
        self, effect: str, handler: Callable[[str, list[Any]], Sequence[Any]]
    ) -> None: ...
    def effect_id(self, name: str) -> int | None: ...
    def eval_agent(self, src: str, journal: AgentJournal) -> list[_AgentResult]: ...
    def eval_text(self, src: str, journal: AgentJournal) -> str:
        """Porcelain agent eval: text in, text out.
        Returns formatted output matching the CLI REPL experience."""

@final
class AgentJournal:
    def __new__(cls) -> AgentJournal: ...

@disjoint_base
class Keyword:
    def __new__(cls, name: str) -> Keyword: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...

def parse_edn(src: str) -> Any: ...

class QuorvelError(Exception):
    """Base exception for all Quorvel errors."""

class EvalError(QuorvelError):
    """Raised when Quorvel code fails to evaluate."""

class CompileError(QuorvelError):
    """Raised when Quorvel code fails to compile."""

class HandlerError(QuorvelError):
    """Raised when an effect handler callback fails."""

class EffectNotFoundError(QuorvelError):
    """Raised when a named effect does not exist."""

class LimitError(EvalError):
    """Raised when an evaluation exceeds a limit set on its engine."""
