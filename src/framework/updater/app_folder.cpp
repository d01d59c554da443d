/*
 * Decides whether a folder is one the updater may replace. read_manifest parses the folder's JSON
 * manifest. check_application_folder turns a missing, unreadable or foreign manifest into one
 * runtime_error that ends with the same install advice. own_application_folder runs that check on
 * the folder that holds the running executable.
 */
#include "framework/updater/app_folder.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "framework/runtime/executable.h"

namespace framework::updater {
namespace fs = std::filesystem;

std::optional<Manifest> read_manifest(const fs::path& folder) {
  const auto file = folder / kManifestName;
  std::error_code ec;
  // A missing file, a folder in its place, or a path that cannot be inspected all answer nullopt
  // rather than throwing, because the error_code overload reports filesystem errors instead of
  // raising them.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file);
  // Parsing with exceptions off turns broken JSON into a discarded value, which is not an object,
  // so text() reports the first key as missing rather than raising a parse error.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  const auto text = [&](const char* key) -> std::string {
    if (!json.is_object() || !json.contains(key) || !json[key].is_string() || json[key].get<std::string>().empty())
      throw std::runtime_error(file.string() + " is not an application manifest: `" + key + "` is missing");
    return json[key].get<std::string>();
  };
  return Manifest{text("identifier"), text("version"), text("platform")};
}

void check_application_folder(const fs::path& folder, const std::string& identifier) {
  const auto cannot = [&](const std::string& why) {
    throw std::runtime_error("cannot update itself in " + folder.string() + ": " + why +
                             "; install the release package to get updates");
  };
  std::optional<Manifest> manifest;
  try {
    manifest = read_manifest(folder);
  } catch (const std::runtime_error& e) {
    // Passed through cannot() so that a malformed manifest gets the same install advice as a
    // folder with none.
    cannot(e.what());
  }
  if (!manifest) cannot(std::string("it is not an application folder (it has no ") + kManifestName + ")");
  if (manifest->identifier != identifier)
    cannot("it is the application folder of `" + manifest->identifier + "`, not of `" + identifier + "`");
}

fs::path own_application_folder(const std::string& identifier) {
  const auto& exe = executable_path();
  if (exe.empty()) throw std::runtime_error("cannot update itself: the path of the running program is unknown");
  const auto folder = exe.parent_path();
  check_application_folder(folder, identifier);
  return folder;
}

}  // namespace framework::updater
