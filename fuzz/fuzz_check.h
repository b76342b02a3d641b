// What the fuzz targets share: stopping the run when a property fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvel::fuzz {

// Reports a broken property and aborts, so that libFuzzer records the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace quorvel::fuzz
