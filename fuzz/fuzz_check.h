// What the fuzz targets share: stopping the run when a property fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvel::fuzz {

// Reports a broken property and aborts, so that libFuzzer records the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
  // Written byte for byte: the detail may hold NUL bytes from the input.
  std::fputs("fuzz property failed: ", stderr);
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fputc('\n', stderr);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace quorvel::fuzz
