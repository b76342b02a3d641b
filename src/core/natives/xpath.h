// xpath: a path text such as "/users/*[.age>=18]/name" parsed in one pass
// into the optic it names.
#pragma once

#include <span>

#include "vm/native.h"

namespace quorvel {

NativeResult native_xpath(VM& vm, std::span<const VMValue> args);

}  // namespace quorvel
