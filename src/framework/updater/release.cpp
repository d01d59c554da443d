/*
 * Turns a JSON release description into a `Release` and fills update endpoint addresses.
 * `parse_release` checks the version with `Version::parse` and reads optional notes and a
 * publication date, which `is_rfc3339` checks for form and calendar ranges. It then takes either a
 * `platforms` object of per-platform package references or one top-level url/signature pair.
 * `package_for` later picks between these, and `fill_placeholders` substitutes the version, system
 * and processor names into an endpoint address.
 */
#include "framework/updater/release.h"

#include <regex>
#include <stdexcept>

namespace framework::updater {
namespace {

// A missing key and a non-text value throw different messages; `where` names the object only in
// the first.
std::string text_field(const nlohmann::ordered_json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) throw std::invalid_argument("the `" + std::string(key) + "` field was not set on " + where);
  if (!object[key].is_string()) throw std::invalid_argument("invalid value for `" + std::string(key) + "`: expected a text");
  return object[key].get<std::string>();
}

PackageRef package(const nlohmann::ordered_json& object, const std::string& where) {
  if (!object.is_object()) throw std::invalid_argument(where + " is not an object with `url` and `signature`");
  // The braces fill `PackageRef` in field order: url first, then signature.
  return {text_field(object, "url", where), text_field(object, "signature", where)};
}

std::optional<std::string> optional_text(const nlohmann::ordered_json& object, const char* key) {
  // A JSON null counts as absent, so `"notes": null` gives nothing rather than an error.
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  if (!object[key].is_string()) throw std::invalid_argument("invalid value for `" + std::string(key) + "`: " + object[key].dump());
  return object[key].get<std::string>();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // `at` moves past the inserted text, so a replacement containing `from` is not scanned again;
  // replacing "a" with "aa" ends instead of looping.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

const PackageRef& Release::package_for(const std::string& target) const {
  // A top-level package wins for every target; `target` is then not looked at.
  if (top_level) return *top_level;
  auto it = platforms.find(target);
  if (it == platforms.end())
    throw std::runtime_error("the platform `" + target + "` was not found on the response `platforms` object");
  return it->second;
}

bool is_rfc3339(const std::string& text) {
  // Groups 1 to 6 are the date and time, 7 the fraction, 8 the offset, and 9 and 10 the offset's
  // hours and minutes.
  static const std::regex form(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return false;
  const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // February gains a day only in leap years: 2023-02-29 is refused (28 + 0) while 2024-02-29
  // passes (28 + 1).
  if (day > days[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;
  if (std::stoi(m[4]) > 23 || std::stoi(m[5]) > 59 || std::stoi(m[6]) > 60) return false;  // 60: leap second
  // Groups 9 and 10 match only for a numeric offset, not for "Z".
  if (m[9].matched && (std::stoi(m[9]) > 23 || std::stoi(m[10]) > 59)) return false;
  return true;
}

Release parse_release(const nlohmann::ordered_json& description) {
  if (!description.is_object()) throw std::invalid_argument("the release description is not a JSON object");
  const std::string where = "the updater response";
  Release r;
  const auto version_text = text_field(description, "version", where);
  const auto version = Version::parse(version_text);
  if (!version) throw std::invalid_argument("invalid value for `version`: " + version_text);
  r.version = *version;
  r.notes = optional_text(description, "notes");
  r.pub_date = optional_text(description, "pub_date");
  if (r.pub_date && !is_rfc3339(*r.pub_date)) throw std::invalid_argument("invalid value for `pub_date`: " + *r.pub_date);
  // The presence of `platforms` chooses the form; with it, top-level url and signature are not
  // read and `top_level` stays empty.
  if (description.contains("platforms")) {
    const auto& platforms = description["platforms"];
    if (!platforms.is_object()) throw std::invalid_argument("invalid value for `platforms`: expected an object");
    for (const auto& [key, entry] : platforms.items()) r.platforms.emplace(key, package(entry, "the platform `" + key + "`"));
  } else {
    r.top_level = package(description, where);
  }
  // The whole description is kept beside the parsed fields.
  r.raw = description;
  return r;
}

std::string fill_placeholders(std::string endpoint, const std::string& version, const std::string& target,
                              const std::string& arch) {
  // Each name is replaced in both spellings, "{{target}}" and "%7B%7Btarget%7D%7D"; with "linux"
  // and "x86_64", "/{{target}}/{{arch}}" becomes "/linux/x86_64".
  for (const auto& [name, value] : {std::pair{"current_version", &version}, {"target", &target}, {"arch", &arch}}) {
    replace_all(endpoint, "{{" + std::string(name) + "}}", *value);
    replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", *value);
  }
  return endpoint;
}

}  // namespace framework::updater
