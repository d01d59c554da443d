#pragma once
// Operating-system information for the pages.

#include <optional>
#include <string>

namespace framework::services::os {

// The processor family in the pages' names ("x86_64", "aarch64", "arm",
// "x86", "riscv64", ...) for a machine name as uname(2) gives it.
std::string arch_name(const std::string& machine);
std::string arch();
// The distribution's version (VERSION_ID of os-release), else the kernel release.
std::string version();
// A POSIX locale name ("fr_CA.UTF-8@euro") as a BCP 47 tag ("fr-CA");
// nothing for "C", "POSIX" and empty names.
std::optional<std::string> bcp47(const std::string& posix_locale);
// From LC_ALL, LC_MESSAGES, LANG, in this order.
std::optional<std::string> locale();

}  // namespace framework::services::os
