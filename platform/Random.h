// The pseudo-random numbers of the box's request seeds. One generator for the process, not
// seeded by the library (its default seed), drawn from under a lock so any thread may ask.
#pragma once

#include <cstdint>

namespace oss::platform {

// A whole number from 0 to `ARange` - 1 (0 when `ARange` is 1 or less).
int32_t Random(int32_t ARange);

}  // namespace oss::platform
