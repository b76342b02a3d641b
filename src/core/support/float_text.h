// Floats as text: the fewest significant digits that read back as the same
// double, written positionally (no exponent), as the printer and the host
// display show them.
#pragma once

#include <string>

namespace quorvel {

// "NaN", "inf" and "-inf" for the values without digits; 1.0 is "1".
std::string positional_float(double d);

}  // namespace quorvel
