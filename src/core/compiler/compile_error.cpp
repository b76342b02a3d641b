/*
 * Builds CompileError values through named constructors that share one helper for kind, payload
 * and span, and renders an error as its message text. The payload carries the type name, message
 * or symbol name, depending on the kind, and stays empty for kinds without one. with_related only
 * works on a temporary error, so it chains straight after a constructor, and display picks one
 * fixed prefix per kind.
 */
#include "compiler/compile_error.h"

#include <utility>

namespace quorvel {

namespace {

// Every constructor goes through here, so each field other than hint and related is set in one
// place.
CompileError make(CompileErrorKind kind, std::string payload, std::optional<Span> span) {
  CompileError error;
  error.kind = kind;
  error.payload = std::move(payload);
  error.span = span;
  return error;
}

}  // namespace

CompileError CompileError::unsupported_expression(std::string type_name, std::optional<Span> span) {
  return make(CompileErrorKind::UnsupportedExpression, std::move(type_name), span);
}

CompileError CompileError::empty_list(std::optional<Span> span) {
  return make(CompileErrorKind::EmptyList, {}, span);
}

CompileError CompileError::invalid_syntax(std::string message, std::optional<Span> span,
                                          std::optional<std::string> hint) {
  // Only this kind takes a hint, so it is set after the shared helper rather than inside it.
  CompileError error = make(CompileErrorKind::InvalidSyntax, std::move(message), span);
  error.hint = std::move(hint);
  return error;
}

CompileError CompileError::too_many_locals(std::optional<Span> span) {
  return make(CompileErrorKind::TooManyLocals, {}, span);
}

CompileError CompileError::too_many_constants(std::optional<Span> span) {
  return make(CompileErrorKind::TooManyConstants, {}, span);
}

CompileError CompileError::duplicate_parameter(std::string name, std::optional<Span> span) {
  return make(CompileErrorKind::DuplicateParameter, std::move(name), span);
}

CompileError CompileError::macro_expansion(std::string message, std::optional<Span> span) {
  return make(CompileErrorKind::MacroExpansionError, std::move(message), span);
}

CompileError CompileError::invalid_macro_result(std::string message, std::optional<Span> span) {
  return make(CompileErrorKind::InvalidMacroResult, std::move(message), span);
}

// Callable only on an rvalue, e.g. CompileError::invalid_syntax(msg, span).with_related(r), which
// appends r and moves the error out.
CompileError CompileError::with_related(RelatedSpan related_span) && {
  related.push_back(std::move(related_span));
  return std::move(*this);
}

std::string CompileError::display() const {
  switch (kind) {
    case CompileErrorKind::UnsupportedExpression:
      return "unsupported expression: " + payload;
    case CompileErrorKind::EmptyList:
      return "empty list";
    case CompileErrorKind::InvalidSyntax:
      return "invalid syntax: " + payload;
    case CompileErrorKind::TooManyLocals:
      return "too many locals (max 256)";
    case CompileErrorKind::TooManyConstants:
      return "too many constants (max 65536)";
    case CompileErrorKind::UndefinedVariable:
      return "undefined variable: " + payload;
    case CompileErrorKind::UndefinedMacro:
      return "undefined macro: " + payload;
    case CompileErrorKind::MacroExpansionError:
      return "macro expansion error: " + payload;
    case CompileErrorKind::InvalidMacroResult:
      return "invalid macro result: " + payload;
    case CompileErrorKind::DuplicateParameter:
      return "duplicate parameter: " + payload;
  }
  // Reached only for a kind value outside the listed enumerators, such as one cast from a raw
  // uint8_t; it reads like the default kind.
  return "invalid syntax: " + payload;
}

}  // namespace quorvel
