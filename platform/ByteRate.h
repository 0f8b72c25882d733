#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A transfer rate as the user writes it on a command line or in the
// environment: a whole number of bytes per second with an optional suffix
// K, M or G (either case, 1024-based), as curl's --limit-rate takes it.
namespace ByteRate {

// The rate in bytes per second; nullopt for anything else (empty, a sign, a
// fraction, an unknown suffix, a value past 64 bits). "0" is a valid rate
// and means no limit.
std::optional<uint64_t> Parse(std::string_view text);

// The environment variable that limits the window's transfers (the headless
// client's --limit-rate overrides it).
inline constexpr const char* kEnvironmentVariable = "PATCHCLIENT_LIMIT_RATE";

// The limit the environment asks for: 0 when the variable is unset, empty or
// not a rate (`*invalid` is then set when it was present but unusable).
uint64_t FromEnvironment(bool* invalid = nullptr);

}  // namespace ByteRate
