#pragma once
// SipHash-1-3: one compression round per 8-byte word, three finalisation rounds.
#include <cstdint>
#include <string_view>

namespace orvane {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view message);

}  // namespace orvane
