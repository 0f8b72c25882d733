/*
 * Parses decimal byte counts with at most one K, M or G suffix, refusing overflow, and reads the
 * limit from the environment.
 */
#include "platform/ByteRate.h"

#include <cstdlib>
#include <limits>

namespace ByteRate {

std::optional<uint64_t> Parse(std::string_view text) {
  uint64_t value = 0;
  size_t at = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tests value * 10 + digit <= kMax in a form that cannot itself overflow.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++at;
  }
  if (at == 0) return std::nullopt;
  if (at == text.size()) return value;
  // Exactly one suffix character may follow the digits: "10K" gives 10240, while "10KB" and "K"
  // are refused.
  if (at + 1 != text.size()) return std::nullopt;
  unsigned shift = 0;
  switch (text[at]) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      return std::nullopt;
  }
  // The shift multiplies by 1024, 1024² or 1024³; a value whose high bits would be shifted out is
  // refused.
  if (value > (kMax >> shift)) return std::nullopt;
  return value << shift;
}

uint64_t FromEnvironment(bool* invalid) {
  if (invalid != nullptr) *invalid = false;
  const char* value = std::getenv(kEnvironmentVariable);
  if (value == nullptr || value[0] == '\0') return 0;
  const std::optional<uint64_t> rate = Parse(value);
  if (!rate && invalid != nullptr) *invalid = true;
  return rate.value_or(0);
}

}  // namespace ByteRate
