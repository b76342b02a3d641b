// The reader on arbitrary bytes: every input reads to forms or to an error
// whose display can be built, without crashing, and every span it records
// lies within the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "reader.h"

namespace {

using quorvel::Span;
using quorvel::Value;

void check_span(const Span& span, size_t size) {
  if (span.start > span.end || span.end > size) {
    quorvel::fuzz::fail("spans lie within the text", std::to_string(span.start) + ".." +
                                                         std::to_string(span.end) + " of " +
                                                         std::to_string(size));
  }
}

// Checks the spans of the form and of everything inside it.
void check_spans(const Value& form, size_t size) {
  switch (form.kind()) {
    case Value::Kind::Meta:
      check_span(form.as_meta().span, size);
      check_spans(form.as_meta().inner, size);
      return;
    case Value::Kind::List:
      for (const Value& item : form.as_list()) check_spans(item, size);
      return;
    case Value::Kind::Vector:
      for (const Value& item : form.as_vector()) check_spans(item, size);
      return;
    case Value::Kind::Map:
      for (const auto& [key, value] : form.as_map()) {
        check_spans(key, size);
        check_spans(value, size);
      }
      return;
    case Value::Kind::Set:
      for (const Value& member : form.as_set()) check_spans(member, size);
      return;
    default:
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::Reader reader(std::string(reinterpret_cast<const char*>(data), size), 0);
  auto forms = reader.read_all();
  if (!forms) {
    (void)forms.error().display();
    if (const std::optional<Span>& span = forms.error().span) check_span(*span, size);
    return 0;
  }
  for (const Value& form : *forms) check_spans(form, size);
  return 0;
}
