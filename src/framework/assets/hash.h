#pragma once
// The keyed hash behind the asset index. The generator and the lookup both
// use this one definition, so a table is always read the way it was built.

#include <cstdint>
#include <string_view>

namespace framework::asset_hash {

struct Hashes {
  std::uint32_t g;   // picks the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

Hashes hash(std::string_view key, std::uint64_t seed);

// Position of a key in a table of `n` entries, given its displacement pair.
inline std::uint32_t position(const Hashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(d2) +
                                     static_cast<std::uint64_t>(h.f1) * d1 + h.f2) % n);
}

}  // namespace framework::asset_hash
