/*
 * Gathers the processor family, distribution version and locale, and answers the os plugin's
 * commands. arch and version are read once, when the plugin is made, and captured. locale reads
 * the environment again on every call. The same fixed values are also frozen into a read-only
 * window property by a page script, so pages can read them without a call.
 */
#include "framework/services/os.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "framework/services/plugins.h"

namespace framework::services::os {

// Example: "armv7l" becomes "arm" and "i686" becomes "x86". A name not listed passes through
// unchanged.
std::string arch_name(const std::string& machine) {
  if (machine == "x86_64" || machine == "amd64") return "x86_64";
  if (machine == "aarch64" || machine == "arm64") return "aarch64";
  if (machine.starts_with("armv") || machine == "arm") return "arm";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
  if (machine == "ppc64" || machine == "ppc64le") return "powerpc64";
  if (machine == "ppc") return "powerpc";
  if (machine == "mips64") return "mips64";
  if (machine == "mips") return "mips";
  return machine;  // riscv64, s390x, sparc64 already carry their names
}

std::string arch() {
  utsname u{};
  // "unknown" is returned only when uname itself fails.
  return uname(&u) == 0 ? arch_name(u.machine) : "unknown";
}

std::string version() {
  // A missing file just gives no lines. The first non-empty VERSION_ID wins, and the kernel
  // release is used only when neither file gives one.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("VERSION_ID=")) continue;
      std::string value = line.substr(11);
      // When the value starts with a quote, its first and last characters are both dropped.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
      if (!value.empty()) return value;
    }
  }
  utsname u{};
  return uname(&u) == 0 ? u.release : "unknown";
}

std::optional<std::string> bcp47(const std::string& posix_locale) {
  // Example: "de_DE@euro" cuts to "de_DE" and becomes "de-DE". ".UTF-8" cuts to an empty name and
  // gives nothing.
  std::string name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

std::optional<std::string> locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first set, non-empty variable decides, even when its value is "C". In that case the
    // answer is nothing instead of moving on to the next variable.
    if (value && *value) return bcp47(value);
  }
  return std::nullopt;
}

}  // namespace framework::services::os

namespace framework::plugins {

Plugin os() {
  namespace info = services::os;
  Plugin p;
  p.name = "os";
  const std::string arch = info::arch(), version = info::version();
  p.command = [arch, version](App&, Invocation& call) {
    const auto& c = call.command;
    if (c == "platform" || c == "os_type") call.responder.resolve("linux");
    else if (c == "family") call.responder.resolve("unix");
    else if (c == "arch") call.responder.resolve(arch);
    else if (c == "version") call.responder.resolve(version);
    else if (c == "exe_extension") call.responder.resolve("");
    else if (c == "locale") {
      auto l = info::locale();
      call.responder.resolve(l ? nlohmann::ordered_json(*l) : nlohmann::ordered_json());
    } else
      return false;  // the host name is not given out
    return true;
  };
  nlohmann::ordered_json values;
  values["platform"] = "linux";
  values["family"] = "unix";
  values["os_type"] = "linux";
  values["arch"] = arch;
  values["version"] = version;
  values["exe_extension"] = "";
  values["eol"] = "\n";
  // dump writes the values as JSON literals, with strings escaped. Object.freeze and configurable:
  // false keep pages from changing or redefining them.
  p.page_script = "Object.defineProperty(window, '__QUORVEL_OS__', {value: Object.freeze(" + values.dump() +
                  "), writable: false, configurable: false});";
  return p;
}

}  // namespace framework::plugins
