/*
 * Formats a nanosecond count in the largest unit it reaches, with the fraction trimmed of trailing
 * zeros.
 */
#include "utils/duration.h"

#include <cstdint>

namespace zembro_lib::utils {

std::string format_duration(std::chrono::nanoseconds duration) {
  // Negative durations print as "0ns".
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  struct Unit {
    std::uint64_t size;
    int fraction_digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "\u00b5s"}, {1, 0, "ns"}};
  for (const auto& unit : units) {
    // For example, 1005 ns skips s and ms; µs gives 1 with fraction 5, padded to "005", so the
    // text is "1.005µs". Nanoseconds are never skipped, so 0 gives "0ns".
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = std::to_string(ns / unit.size);
    if (unit.fraction_digits > 0) {
      std::string fraction = std::to_string(ns % unit.size);
      fraction.insert(0, static_cast<std::size_t>(unit.fraction_digits) - fraction.size(), '0');
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) text += '.' + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

}  // namespace zembro_lib::utils
