"""Quorvel: an embeddable Lisp with persistent data, algebraic effects and optics."""

from .quorvel import (
    AgentJournal,
    CompileError,
    EffectNotFoundError,
    Engine,
    EvalError,
    HandlerError,
    Keyword,
    LimitError,
    QuorvelError,
    __version__,
    parse_edn,
)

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
