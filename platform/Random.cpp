/*
 * Draws from one generator shared under a mutex; a range of 1 or less returns 0 without advancing
 * it.
 */
#include "Random.h"

#include <mutex>
#include <random>

namespace oss::platform {

int32_t Random(int32_t ARange) {
  if (ARange <= 1) return 0;
  static std::mutex lock;
  static std::minstd_rand generator;
  std::uniform_int_distribution<int32_t> draw(0, ARange - 1);
  std::lock_guard<std::mutex> guard(lock);
  return draw(generator);
}

}  // namespace oss::platform
