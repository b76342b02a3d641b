/*
 * Runs the full reader over the text, then converts only its final form with from_ast; a failure
 * in either step becomes InvalidEdn holding that error's display.
 */
#include "embed/edn.h"

#include <string>

#include "embed/host_convert.h"
#include "reader.h"

namespace quorvel::embed::edn {

Result<HostValue, Error> parse(std::string_view text) {
  Reader reader{std::string(text), 0};
  auto forms = reader.read_all();
  if (!forms) return make_err(Error{Error::InvalidEdn{forms.error().display()}});
  if (forms->empty()) return HostValue::nil();
  auto value = from_ast(forms->back());
  if (!value) return make_err(Error{Error::InvalidEdn{value.error().display()}});
  return std::move(value).value();
}

}  // namespace quorvel::embed::edn
