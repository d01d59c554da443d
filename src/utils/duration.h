#pragma once
// Durations in the log's notation: the value in the largest of s, ms, µs, ns
// in which it is at least 1, without trailing zeros ("1.203847s", "842.113ms").

#include <chrono>
#include <string>

namespace zembro_lib::utils {

std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace zembro_lib::utils
