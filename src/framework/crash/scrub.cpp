#include "framework/crash/scrub.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace framework::sentry {
namespace {

constexpr std::size_t kSecretsKept = 8;  // two tokens, each as it is and encoded, twice over
constexpr std::size_t kShortestSecret = 8;
constexpr std::size_t kLongestKey = 128;  // bounds the look back from each "=" and ":"

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::size_t find_ci(std::string_view text, std::string_view what, std::size_t from) {
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i)
    if (equal_ci(text.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

// Replaces text[at, end) with the mark unless it is empty or begins with the
// mark already (scrubbed before, perhaps with the punctuation after it);
// answers where scanning goes on.
std::size_t mark(std::string& text, std::size_t at, std::size_t end, bool& changed) {
  if (end <= at) return end;
  if (std::string_view(text).substr(at).starts_with(kFiltered)) return std::max(end, at + kFiltered.size());
  text.replace(at, end - at, kFiltered);
  changed = true;
  return at + kFiltered.size();
}

bool replace_all(std::string& text, const std::string& secret) {
  bool changed = false;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kFiltered.size())) {
    text.replace(at, secret.size(), kFiltered);
    changed = true;
  }
  return changed;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (is_alnum(c) || one_of(c, "-._~")) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Where a path segment ends: at a separator, a blank, a quote, or the
// percent-encoded form of a separator; punctuation that ends a sentence
// around an address ("...: 404", "(...)") is not part of it.
std::size_t segment_end(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (one_of(c, "/?#&\"'<>`\\") || is_space(c)) break;
    if (c == '%' && at + 2 < text.size()) {
      const std::string_view code = text.substr(at + 1, 2);
      if (equal_ci(code, "2f") || equal_ci(code, "3f") || equal_ci(code, "23") || equal_ci(code, "26")) break;
    }
  }
  while (at > start && one_of(text[at - 1], ":;,.)]}")) --at;
  return at;
}

// The sign-in code is the segment after "/oauth-codes/" (also encoded, as in
// an address inside a query).
bool scrub_code_segments(std::string& text) {
  constexpr std::string_view kSegment = "oauth-codes";
  bool changed = false;
  for (std::size_t at = find_ci(text, kSegment, 0); at != std::string::npos; at = find_ci(text, kSegment, at)) {
    at += kSegment.size();
    std::size_t separator = 0;
    if (at < text.size() && text[at] == '/') separator = 1;
    else if (equal_ci(std::string_view(text).substr(at, 3), "%2f")) separator = 3;
    if (!separator) continue;
    at += separator;
    at = mark(text, at, segment_end(text, at), changed);
  }
  return changed;
}

bool is_key_char(char c) { return is_alnum(c) || one_of(c, "_-.[]"); }

// Where a query or form value ends.
std::size_t value_end(std::string_view text, std::size_t at) {
  while (at < text.size() && !one_of(text[at], "&#;\"'<>,)]}`\\") && !is_space(text[at])) ++at;
  return at;
}

// "key=value" in a query, a form, a cookie or a log line: the value goes when
// the key names a secret, or is "code" in a query.
std::size_t scrub_assignment(std::string& text, std::size_t equals, bool& changed) {
  std::size_t start = equals;
  while (start > 0 && equals - start < kLongestKey && is_key_char(text[start - 1])) --start;
  if (start == equals) return equals + 1;
  const std::string_view key = std::string_view(text).substr(start, equals - start);
  const char before = start == 0 ? '\0' : text[start - 1];
  const bool in_query = start == 0 || one_of(before, "?&#;");
  const bool loose = is_space(before) || one_of(before, ",({\"'");
  const bool secret = (in_query && equal_ci(key, "code")) || ((in_query || loose) && names_secret(key));
  if (!secret) return equals + 1;
  return mark(text, equals + 1, value_end(text, equals + 1), changed);
}

// "Authorization: Bearer ..." and "Cookie: a=b" as header lines, and
// "\"access_token\": \"...\"" as JSON inside a text.
std::size_t scrub_colon(std::string& text, std::size_t colon, bool& changed) {
  std::size_t key_end = colon;
  while (key_end > 0 && text[key_end - 1] == ' ') --key_end;
  const bool quoted = key_end > 0 && text[key_end - 1] == '"';
  std::size_t start = quoted ? key_end - 1 : key_end;
  const auto within = [&] { return key_end - start < kLongestKey; };
  if (quoted) {
    while (start > 0 && within() && text[start - 1] != '"') --start;
    if (start == 0 || text[start - 1] != '"') return colon + 1;
  } else {
    while (start > 0 && within() && (is_alnum(text[start - 1]) || one_of(text[start - 1], "_-"))) --start;
    if (start > 0 && !is_space(text[start - 1]) && !one_of(text[start - 1], "{,\"'")) return colon + 1;
  }
  const std::size_t key_last = quoted ? key_end - 1 : key_end;
  if (start == key_last || !names_secret(std::string_view(text).substr(start, key_last - start))) return colon + 1;

  std::size_t value = colon + 1;
  while (value < text.size() && text[value] == ' ') ++value;
  if (quoted) {
    if (value >= text.size() || text[value] != '"') return colon + 1;
    std::size_t end = ++value;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    return mark(text, value, std::min(end, text.size()), changed);
  }
  std::size_t end = value;
  while (end < text.size() && !one_of(text[end], "\r\n\"'`")) ++end;
  return mark(text, value, end, changed);
}

// "scheme://user:password@host": the password.
std::size_t scrub_userinfo(std::string& text, std::size_t scheme_end, bool& changed) {
  const std::size_t start = scheme_end + 3;
  std::size_t end = start;
  while (end < text.size() && !one_of(text[end], "/?#@\"'<>`\\") && !is_space(text[end])) ++end;
  if (end >= text.size() || text[end] != '@') return start;
  const auto colon = text.find(':', start);
  if (colon == std::string::npos || colon >= end) return start;
  return mark(text, colon + 1, end, changed);
}

bool scrub_pairs(std::string& text) {
  bool changed = false;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '=') {
      at = scrub_assignment(text, at, changed);
    } else if (text[at] == ':') {
      at = text.compare(at, 3, "://") == 0 ? scrub_userinfo(text, at, changed) : scrub_colon(text, at, changed);
    } else {
      ++at;
    }
  }
  return changed;
}

bool is_token_char(char c) { return is_alnum(c) || one_of(c, "-._~+/="); }

bool scrub_bearer(std::string& text) {
  constexpr std::string_view kBearer = "bearer";
  bool changed = false;
  for (std::size_t at = find_ci(text, kBearer, 0); at != std::string::npos; at = find_ci(text, kBearer, at)) {
    at += kBearer.size();
    std::size_t token = at;
    while (token < text.size() && text[token] == ' ') ++token;
    if (token == at) continue;
    std::size_t end = token;
    while (end < text.size() && is_token_char(text[end])) ++end;
    if (end - token >= kShortestSecret) at = mark(text, token, end, changed);
  }
  return changed;
}

// A cheap look before the rules that search the text.
bool may_hold_pattern(std::string_view text) {
  return text.find_first_of("=:") != std::string_view::npos || find_ci(text, "oauth-codes", 0) != std::string_view::npos ||
         find_ci(text, "bearer", 0) != std::string_view::npos;
}

bool scrub_text_with(std::string& text, const std::vector<std::string>& secrets) {
  bool changed = false;
  for (const auto& secret : secrets) changed |= replace_all(text, secret);
  // A mark set by one rule can give another a place to act ("Bearer a=b"
  // marked makes "[Filtered]token=..." a pair): again until nothing changes,
  // so that what is scrubbed once stays as it is.
  for (int round = 0; round < 8 && may_hold_pattern(text); ++round) {
    bool again = scrub_code_segments(text);
    again |= scrub_pairs(text);
    again |= scrub_bearer(text);
    if (!again) break;
    changed = true;
  }
  return changed;
}

// The words of a key: cut at anything but letters and digits, and where a
// lower-case letter meets an upper-case one ("accessToken").
std::vector<std::string> words_of(std::string_view key) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_alnum(c)) {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    if (i > 0 && std::isupper(static_cast<unsigned char>(c)) && std::islower(static_cast<unsigned char>(key[i - 1])) &&
        !words.back().empty())
      words.emplace_back();
    words.back() += lower(c);
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

bool is_json_text(std::string_view payload) {
  const auto first = payload.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (payload[first] == '{' || payload[first] == '[');
}

// A value under a key that names a secret: anything but null, a flag or the mark.
bool holds_value(const nlohmann::json& value) {
  return value.is_string() ? value.get_ref<const std::string&>() != kFiltered : !value.is_null() && !value.is_boolean();
}

}  // namespace

bool names_secret(std::string_view key) {
  std::string joined;
  for (char c : key)
    if (is_alnum(c)) joined += lower(c);
  static constexpr std::array<std::string_view, 18> kParts = {
      "token", "secret", "passw", "passphrase", "pwd", "credential", "cookie", "signature", "apikey",
      "privatekey", "accesskey", "csrf", "xsrf", "sessid", "sessionid", "authorization", "bearer", "jwt"};
  for (const auto part : kParts)
    if (joined.find(part) != std::string::npos) return true;
  static constexpr std::array<std::string_view, 4> kWords = {"auth", "session", "sig", "otp"};
  for (const auto& word : words_of(key))
    if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) return true;
  return false;
}

void Scrubber::keep_out(const std::string& secret) {
  if (secret.size() < kShortestSecret) return;
  std::lock_guard lock(mutex_);
  for (std::string form : {secret, percent_encoded(secret)}) {
    secrets_.erase(std::remove(secrets_.begin(), secrets_.end(), form), secrets_.end());
    secrets_.push_back(std::move(form));
  }
  if (secrets_.size() > kSecretsKept) secrets_.erase(secrets_.begin(), secrets_.end() - kSecretsKept);
}

std::vector<std::string> Scrubber::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

bool Scrubber::scrub_text(std::string& text) const { return scrub_text_with(text, secrets()); }

bool Scrubber::scrub_json(nlohmann::json& value) const { return scrub_json(value, secrets()); }

bool Scrubber::scrub_json(nlohmann::json& value, const std::vector<std::string>& secrets) const {
  bool changed = false;
  if (value.is_string()) return scrub_text_with(value.get_ref<std::string&>(), secrets);
  if (value.is_array()) {
    // A header as a [name, value] pair.
    if (value.size() == 2 && value[0].is_string() && names_secret(value[0].get_ref<const std::string&>()) &&
        holds_value(value[1])) {
      value[1] = std::string(kFiltered);
      return true;
    }
    for (auto& item : value) changed |= scrub_json(item, secrets);
    return changed;
  }
  if (!value.is_object()) return false;
  nlohmann::json renamed = nlohmann::json::object();  // entries whose key held a secret itself
  for (auto it = value.begin(); it != value.end();) {
    std::string key = it.key();
    auto& item = it.value();
    // A span attribute, {"value": ..., "type": ...}, keeps its shape.
    const bool attribute = item.is_object() && item.size() == 2 && item.contains("value") && item.contains("type");
    if (names_secret(key) && holds_value(attribute ? item["value"] : item)) {
      if (attribute) item = {{"value", std::string(kFiltered)}, {"type", "string"}};
      else item = std::string(kFiltered);
      changed = true;
    } else {
      changed |= scrub_json(it.value(), secrets);
    }
    if (scrub_text_with(key, secrets)) {
      renamed[key] = std::move(it.value());
      it = value.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (auto& [key, item] : renamed.items()) value[key] = std::move(item);
  return changed;
}

bool Scrubber::scrub_payload(std::string& payload) const {
  const auto known = secrets();
  bool changed = false;
  // Answers whether the payload is JSON, scrubbing it as such.
  const auto as_json = [&] {
    if (!is_json_text(payload)) return false;
    nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded()) return false;
    if (scrub_json(value, known)) {
      payload = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      changed = true;
    }
    return true;
  };
  if (as_json()) return changed;
  changed = scrub_text_with(payload, known);
  // Text that scrubbing made JSON (a broken byte was in what went) gets the
  // rules by key too.
  if (changed) as_json();
  return changed;
}

bool Scrubber::scrub_envelope(Envelope& envelope) const {
  const auto known = secrets();
  bool changed = scrub_json(envelope.header, known);
  for (auto& item : envelope.items) {
    changed |= scrub_json(item.header, known);
    changed |= scrub_payload(item.payload);
  }
  return changed;
}

}  // namespace framework::sentry
