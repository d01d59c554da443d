/*
 * Serves the embedded pages: get hashes a key with the table's seed, picks a displacement pair by
 * g, computes one slot, checks the stored key there and then Brotli-decompresses its data.
 * answer_request normalises the request path, tries up to four candidate keys, and picks a content
 * type by HTML sniffing or extension.
 */
#include "framework/assets/table.h"

#include <array>

#include <brotli/decode.h>

#include "framework/assets/hash.h"
#include "framework/log.h"

namespace framework {
namespace {

// Streams the Brotli data through a 4 KiB buffer and appends each filled part to out; returns
// nothing on a decode error, on input that ends before the stream does, or when no decoder can be
// made.
std::optional<std::vector<std::uint8_t>> decompress(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::array<std::uint8_t, 4096> buffer;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Feed at most 4 KiB of input at a time, drain 4 KiB of output at a time.
    std::size_t available_in = std::min<std::size_t>(4096, size - offset);
    const std::uint8_t* next_in = data + offset;
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder advances next_in by what it consumed, so offset follows it even when it takes
    // less than it was offered.
    offset = static_cast<std::size_t>(next_in - data);
    out.insert(out.end(), buffer.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    // All input is fed and the decoder still wants more, so the stream is cut short; stopping here
    // avoids looping on empty input.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == size) break;  // truncated
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the UTF-8 text of `bytes`, with U+FFFD for every invalid sequence.
void append_utf8_lossy(std::string& out, const std::string& bytes) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char c = byte(i);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
    // a continuation byte or 0xf8 and above gives 0, which is invalid.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size() && !(length == 2 && c < 0xc2);
    for (std::size_t k = 1; valid && k < length; ++k) valid = (byte(i + k) & 0xc0) == 0x80;
    if (valid && length == 3) {
      const unsigned char c1 = byte(i + 1);
      // Rejects overlong forms after 0xe0 and the surrogate range after 0xed.
      valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
    }
    if (valid && length == 4) {
      const unsigned char c1 = byte(i + 1);
      // Rejects overlong forms after 0xf0, and anything past U+10FFFF: a lead above 0xf4, or 0xf4
      // followed by 0x90 or more.
      valid = c <= 0xf4 && !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
    }
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the bad lead byte is skipped, so the next byte is tried again as a start; for example
      // 0xe2 0x41 gives U+FFFD and then "A".
      ++i;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two hex digits after it; otherwise, as with "%zz" or a trailing "%4", the "%" is
    // kept as it is. "a%2Fb" decodes to "a/b".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "/v1.2/app" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool looks_like_html(const std::vector<std::uint8_t>& bytes) {
  std::string head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 256)));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto start = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (start == std::string::npos) return false;
  return head.compare(start, 9, "<!doctype") == 0 || head.compare(start, 5, "<html") == 0;
}

// The extension of the requested path decides first; content sniffing covers
// routes ("/about") answered with the entry page.
std::string mime_type(std::string_view requested, const std::vector<std::uint8_t>& bytes) {
  const std::string_view ext = extension_of(requested);
  struct Kind {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Kind kinds[] = {
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"json", "application/json"},
      {"svg", "image/svg+xml"},    {"png", "image/png"},          {"ico", "image/vnd.microsoft.icon"},
      {"webp", "image/webp"},      {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"woff2", "font/woff2"},       {"woff", "font/woff"},
      {"ttf", "font/ttf"},         {"txt", "text/plain"},         {"map", "application/json"},
      {"wasm", "application/wasm"}};
  // Sniffing runs before the extension list, so bytes that open with a doctype or html tag are
  // served as HTML whatever the extension is.
  if (looks_like_html(bytes)) return "text/html";
  for (const auto& kind : kinds)
    if (kind.ext == ext) return std::string(kind.mime);
  return "application/octet-stream";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  // An empty table would make the modulo operations below divide by zero.
  if (entries.empty() || displacements.empty()) return std::nullopt;
  const auto h = asset_hash::hash(key, seed);
  // Any key lands on some slot, so the stored key must be compared to tell an absent key from a
  // present one.
  const auto& pair = displacements[h.g % displacements.size()];
  const auto pos = asset_hash::position(h, pair.d1, pair.d2, static_cast<std::uint32_t>(entries.size()));
  const AssetEntry& entry = entries[pos];
  if (entry.key != key) return std::nullopt;
  return decompress(entry.data, entry.size);
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

std::optional<AssetResponse> answer_request(const AssetTable& table, std::string_view request_path) {
  static const auto logger = log::get("framework::assets");
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For example, "/about" tries "/about", "/about.html", "/about/index.html" and then
  // "/index.html", so an unknown route still gets the entry page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (i > 0) logger->debug("asset {} not found; trying {}", candidates[i - 1], candidates[i]);
    if (auto bytes = table.get("/" + candidates[i])) {
      // The type follows the requested path, not the candidate that matched, so "/about" served
      // from about.html relies on sniffing.
      std::string mime = mime_type(path, *bytes);
      return AssetResponse{std::move(*bytes), std::move(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace framework
