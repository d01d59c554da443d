// embed_assets <folder> <output.cpp> <function>
//
// Turns a folder of built pages into a C++ source holding an asset table:
// every file Brotli-compressed, under a perfect-hash index generated from the
// set of paths (hash and displace), plus the SHA-256 digests of the scripts at
// the folder's top level. The source defines `const framework::AssetTable&
// <function>()`.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "framework/assets/hash.h"
#include "framework/assets/table.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_digest(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

struct Index {
  std::uint64_t seed;
  std::vector<framework::AssetDisplacementPair> pairs;
  std::vector<std::size_t> order;  // order[position] = file number
};

// Hash and displace: buckets of about five keys, the largest placed first,
// each with the first displacement pair that puts all its keys on free slots.
std::optional<Index> try_seed(const std::vector<File>& files, std::uint64_t seed) {
  const auto n = static_cast<std::uint32_t>(files.size());
  const std::uint32_t buckets = std::max<std::uint32_t>(1, (n + 4) / 5);
  std::vector<framework::asset_hash::Hashes> hashes;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < files.size(); ++i) {
    hashes.push_back(framework::asset_hash::hash(files[i].key, seed));
    members[hashes.back().g % buckets].push_back(i);
  }
  std::vector<std::uint32_t> by_size(buckets);
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](auto a, auto b) { return members[a].size() > members[b].size(); });

  Index index{seed, std::vector<framework::AssetDisplacementPair>(buckets, {0, 0}),
              std::vector<std::size_t>(n, SIZE_MAX)};
  std::vector<std::uint32_t> tried;
  for (std::uint32_t bucket : by_size) {
    const auto& keys = members[bucket];
    if (keys.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        tried.clear();
        for (std::size_t k : keys) {
          const auto pos = framework::asset_hash::position(hashes[k], d1, d2, n);
          if (index.order[pos] != SIZE_MAX || std::find(tried.begin(), tried.end(), pos) != tried.end()) break;
          tried.push_back(pos);
        }
        if (tried.size() != keys.size()) continue;
        for (std::size_t j = 0; j < keys.size(); ++j) index.order[tried[j]] = keys[j];
        index.pairs[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return index;
}

void write_string_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column > 100) {
      out << "\"\n\"";
      column = 0;
    }
    // Octal escapes of three digits never run into the next character.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out << buf;
    column += 4;
  }
  out << '"';
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <folder> <output.cpp> <function>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];
  if (sodium_init() < 0) {
    std::cerr << "embed_assets: libsodium cannot start\n";
    return 1;
  }
  try {
    if (!fs::is_directory(folder)) throw std::runtime_error("no such folder: " + folder.string());
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      files.push_back({"/" + fs::relative(entry.path(), folder).generic_string(), read_file(entry.path())});
    }
    if (files.empty()) throw std::runtime_error("no files in " + folder.string());
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    std::vector<std::string> digests;
    for (const auto& f : files)
      if (f.key.find('/', 1) == std::string::npos && f.key.ends_with(".js")) digests.push_back(script_digest(f.bytes));

    std::optional<Index> index;
    for (std::uint64_t seed = 1; !index; ++seed) {
      if (seed > 10000) throw std::runtime_error("no perfect hash found");
      index = try_seed(files, seed);
    }

    fs::create_directories(output.parent_path());
    const fs::path temporary = output.string() + ".tmp";
    std::ofstream out(temporary, std::ios::binary);
    out << "// Generated by embed_assets from " << escape(folder.generic_string()) << "; do not edit.\n"
        << "#include \"framework/assets/table.h\"\n\nnamespace {\n\n";
    for (std::size_t pos = 0; pos < index->order.size(); ++pos) {
      out << "const unsigned char data_" << pos << "[] = ";
      write_string_literal(out, compress(files[index->order[pos]].bytes));
      out << ";\n";
    }
    out << "\nconst framework::AssetEntry entries[] = {\n";
    for (std::size_t pos = 0; pos < index->order.size(); ++pos)
      out << "    {\"" << escape(files[index->order[pos]].key) << "\", data_" << pos << ", sizeof data_" << pos
          << " - 1},\n";
    out << "};\n\nconst framework::AssetDisplacementPair displacements[] = {\n";
    for (const auto& p : index->pairs) out << "    {" << p.d1 << "u, " << p.d2 << "u},\n";
    out << "};\n\nconst std::string_view digests[] = {\n";
    for (const auto& d : digests) out << "    \"" << d << "\",\n";
    if (digests.empty()) out << "    \"\",\n";
    out << "};\n\n}  // namespace\n\nconst framework::AssetTable& " << function << "() {\n"
        << "  static const framework::AssetTable table{entries, displacements, " << index->seed << "ULL, "
        << "std::span<const std::string_view>(digests, " << digests.size() << ")};\n"
        << "  return table;\n}\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
    fs::rename(temporary, output);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
