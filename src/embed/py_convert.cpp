#include "embed/py_convert.h"

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>

#include "embed/error.h"
#include "embed/host_convert.h"
#include "embed/py_args.h"
#include "embed/py_errors.h"
#include "embed/py_keyword.h"
#include "embed/py_ref.h"
#include "support/stack_guard.h"

namespace quorvel::embed::py {

namespace {

// True, with the EvalError of too_deep_to_convert() raised, when the stack
// has no room for another level of nesting.
bool too_deep() {
  if (StackGuard::has_room()) return false;
  raise_error(Error{Error::Eval{EvalError::runtime(too_deep_to_convert())}});
  return true;
}

// An attribute of a standard module, imported when first needed.
PyObject* module_attr(const char* module, const char* name) {
  Ref mod(PyImport_ImportModule(module));
  if (!mod) return nullptr;
  return PyObject_GetAttrString(mod.get(), name);
}

std::optional<int64_t> int_of(PyObject* obj) {
  const long long n = PyLong_AsLongLong(obj);
  if (n == -1 && PyErr_Occurred()) return std::nullopt;
  return static_cast<int64_t>(n);
}

// Converts every item an iterator yields.
template <class Add>
bool convert_items(PyObject* iterable, Add add) {
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) return false;
  while (Ref item{PyIter_Next(iterator.get())}) {
    auto value = py_to_value(item.get());
    if (!value) return false;
    add(std::move(*value));
  }
  return !PyErr_Occurred();
}

std::optional<HostValue> sequence_to_host(PyObject* obj) {
  HostValue::Items items;
  if (!convert_items(obj, [&](HostValue v) { items = std::move(items).push_back(std::move(v)); })) {
    return std::nullopt;
  }
  return HostValue::vector(std::move(items));
}

std::optional<HostValue> dict_to_host(PyObject* obj) {
  // A snapshot of the items, so callbacks run by the conversion cannot
  // change the dict under the loop.
  Ref items(PyDict_Items(obj));
  if (!items) return std::nullopt;
  HostValue::Map entries;
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    auto key = py_to_value(PyTuple_GetItem(pair, 0));
    if (!key) return std::nullopt;
    auto value = py_to_value(PyTuple_GetItem(pair, 1));
    if (!value) return std::nullopt;
    entries = std::move(entries).insert(std::move(*key), std::move(*value));
  }
  return HostValue::map(std::move(entries));
}

std::optional<HostValue> set_to_host(PyObject* obj) {
  HostValue::Set members;
  if (!convert_items(obj,
                     [&](HostValue v) { members = std::move(members).insert(std::move(v)); })) {
    return std::nullopt;
  }
  return HostValue::set(std::move(members));
}

// Raises the EvalError of a value the conversion refuses, "type error:
// expected ..., got ...".
void refuse(std::string expected, std::string got) {
  raise_error(Error{Error::Type{std::move(expected), std::move(got)}});
}

// An integer part of a fraction; nothing with the exception set.
std::optional<int64_t> fraction_part(PyObject* fraction, const char* name) {
  Ref part(PyObject_GetAttrString(fraction, name));
  if (!part) return std::nullopt;
  if (!PyLong_Check(part.get())) {
    refuse("a fraction with integer parts",
           std::string("a ") + name + " of type " + type_name(part.get()));
    return std::nullopt;
  }
  return int_of(part.get());
}

uint64_t magnitude(int64_t n) {
  return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// numerator/denominator in lowest terms with a positive denominator; nothing
// when a part does not fit in 64 bits then (2^63 from negating -2^63).
std::optional<HostValue::Ratio> lowest_terms(int64_t numerator, int64_t denominator) {
  const uint64_t g = std::gcd(magnitude(numerator), magnitude(denominator));
  const uint64_t n = magnitude(numerator) / g;
  const uint64_t d = magnitude(denominator) / g;
  const bool negative = (numerator < 0) != (denominator < 0);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (d > kMax || n > (negative ? kMax + 1 : kMax)) return std::nullopt;
  const int64_t signed_n = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return HostValue::Ratio{signed_n, static_cast<int64_t>(d)};
}

// The ratio of a Fraction, in lowest terms with a positive denominator: a
// subclass, or a fraction changed behind its back, may hold other parts. A
// zero denominator is refused.
std::optional<HostValue> fraction_to_host(PyObject* obj) {
  const auto numerator = fraction_part(obj, "numerator");
  if (!numerator) return std::nullopt;
  const auto denominator = fraction_part(obj, "denominator");
  if (!denominator) return std::nullopt;
  if (*denominator == 0) {
    refuse("a fraction with a nonzero denominator", std::to_string(*numerator) + "/0");
    return std::nullopt;
  }
  const auto ratio = lowest_terms(*numerator, *denominator);
  if (!ratio) {
    PyErr_SetString(PyExc_OverflowError, "fraction too large to convert");
    return std::nullopt;
  }
  return HostValue::ratio(ratio->numerator, ratio->denominator);
}

std::optional<HostValue> text_to_host(PyObject* str) {
  auto text = utf8_text(str);
  if (!text) return std::nullopt;
  return HostValue::string(std::move(*text));
}

}  // namespace

std::optional<HostValue> py_to_value(PyObject* obj) {
  if (obj == Py_None) return HostValue::nil();
  if (obj == Py_True || obj == Py_False) return HostValue::boolean(obj == Py_True);
  if (PyLong_Check(obj)) {
    const auto n = int_of(obj);
    if (!n) return std::nullopt;
    return HostValue::integer(*n);
  }
  if (PyFloat_Check(obj)) return HostValue::floating(PyFloat_AsDouble(obj));
  if (PyUnicode_Check(obj)) return text_to_host(obj);
  if (is_keyword(obj)) {
    auto name = keyword_name(obj);
    if (!name) return std::nullopt;
    return HostValue::keyword(std::move(*name));
  }
  const bool list = PyList_Check(obj) || PyTuple_Check(obj);
  const bool dict = PyDict_Check(obj);
  const bool set = PyAnySet_Check(obj);
  if (list || dict || set) {
    if (too_deep()) return std::nullopt;
    if (list) return sequence_to_host(obj);
    if (dict) return dict_to_host(obj);
    return set_to_host(obj);
  }
  Ref fraction(module_attr("fractions", "Fraction"));
  if (!fraction) return std::nullopt;
  const int is_fraction = PyObject_IsInstance(obj, fraction.get());
  if (is_fraction < 0) return std::nullopt;
  if (is_fraction) return fraction_to_host(obj);
  Ref text(PyObject_Str(obj));
  if (!text) return std::nullopt;
  return text_to_host(text.get());
}

namespace {

PyObject* items_to_list(const HostValue::Items& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const HostValue& item : items) {
    PyObject* obj = value_to_py(item);
    if (obj == nullptr) return nullptr;
    PyList_SetItem(list.get(), i++, obj);  // steals obj
  }
  return list.release();
}

PyObject* map_to_dict(const HostValue::Map& map) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : map) {
    Ref k(value_to_py(key));
    if (!k) return nullptr;
    Ref v(value_to_py(value));
    if (!v) return nullptr;
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* set_to_frozenset(const HostValue::Set& set) {
  Ref members(PyList_New(0));
  if (!members) return nullptr;
  for (const HostValue& member : set) {
    Ref obj(value_to_py(member));
    if (!obj || PyList_Append(members.get(), obj.get()) < 0) return nullptr;
  }
  return PyFrozenSet_New(members.get());
}

PyObject* call_module_function(const char* module, const char* name, const char* format,
                               auto... args) {
  Ref function(module_attr(module, name));
  if (!function) return nullptr;
  return PyObject_CallFunction(function.get(), format, args...);
}

// re.compile of the pattern. The language's regexes accept syntax that
// Python's re does not (\pL, \C, \z, \Q...\E, \x{...}, a group name used
// twice): such a pattern is refused with an EvalError naming it and
// Python's reason. A failing import of re is passed on.
PyObject* compiled_regex(const std::string& pattern) {
  Ref compile(module_attr("re", "compile"));
  if (!compile) return nullptr;
  PyObject* compiled = PyObject_CallFunction(compile.get(), "s#", pattern.data(),
                                             static_cast<Py_ssize_t>(pattern.size()));
  if (compiled != nullptr || !PyErr_ExceptionMatches(PyExc_Exception)) return compiled;
  const Ref exception = take_exception();
  refuse("a regex that Python's re compiles",
         "#\"" + pattern + "\" (" + exception_message(exception.get()) + ")");
  return nullptr;
}

}  // namespace

PyObject* value_to_py(const HostValue& value) {
  using Kind = HostValue::Kind;
  switch (value.kind()) {
    case Kind::Nil:
      Py_RETURN_NONE;
    case Kind::Bool:
      return PyBool_FromLong(value.as_bool() ? 1 : 0);
    case Kind::Int:
      return PyLong_FromLongLong(value.as_int());
    case Kind::Float:
      return PyFloat_FromDouble(value.as_float());
    case Kind::Ratio:
      return call_module_function("fractions", "Fraction", "LL",
                                  static_cast<long long>(value.as_ratio().numerator),
                                  static_cast<long long>(value.as_ratio().denominator));
    case Kind::String:
    case Kind::Symbol:
    case Kind::Opaque:
      return new_str(value.as_text());
    case Kind::Keyword:
      return new_keyword(value.as_text());
    case Kind::Regex:
      return compiled_regex(value.as_regex().pattern);
    default:
      break;
  }
  if (too_deep()) return nullptr;
  switch (value.kind()) {
    case Kind::List:
    case Kind::Vector:
      return items_to_list(value.as_items());
    case Kind::Map:
      return map_to_dict(value.as_map());
    default:
      return set_to_frozenset(value.as_set());
  }
}

}  // namespace quorvel::embed::py
