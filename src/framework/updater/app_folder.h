#pragma once
// The application folder: the folder a release package unpacks into, holding
// the executable and a small manifest that marks the folder as the program's
// own. The updater swaps only such a folder, so a program run from a shared
// folder (a build tree, ~/.local/bin, /usr/bin) never has its neighbours
// replaced.

#include <filesystem>
#include <optional>
#include <string>

namespace framework::updater {

// The manifest's file name inside the application folder.
inline constexpr const char* kManifestName = "application.json";

// {"identifier": "quorvel", "version": "0.5.5", "platform": "linux-x86_64"}
struct Manifest {
  std::string identifier;
  std::string version;
  std::string platform;
};

// The folder's manifest; nothing when it has none. Throws std::runtime_error
// for a manifest that cannot be read or lacks one of its three texts.
std::optional<Manifest> read_manifest(const std::filesystem::path& folder);

// The folder of the running executable when it is an application folder of
// `identifier`; otherwise throws std::runtime_error saying that the program
// cannot update itself there.
std::filesystem::path own_application_folder(const std::string& identifier);

// The same check for a given folder (tests, or an install folder set by the
// embedding program).
void check_application_folder(const std::filesystem::path& folder, const std::string& identifier);

}  // namespace framework::updater
