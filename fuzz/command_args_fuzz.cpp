// Hostile command arguments: every reader of the command table on every key
// of whatever JSON a page sends. Only the readers' own errors may come out.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "command_args.h"
#include "recorder/permission_commands.h"
#include "services/quorvel_windows.h"

namespace {

template <typename F>
void read_each(const zembro_lib::command_args::Reader& reader, const nlohmann::json& args, F convert) {
  for (const auto& item : args.items()) {
    for (const bool required : {true, false}) {
      try {
        if (required)
          (void)reader.required(item.key(), convert);
        else
          (void)reader.optional(item.key(), convert);
      } catch (const std::runtime_error&) {
        // "invalid args ...": the answer a page gets
      }
    }
  }
  try {
    (void)reader.required("missing", convert);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace args = zembro_lib::command_args;
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return 0;
  const args::Reader reader("fuzzed_command", value);
  read_each(reader, value, args::read_u32);
  read_each(reader, value, args::read_bool);
  read_each(reader, value, args::read_optional_bool);
  read_each(reader, value, args::read_optional_u32);
  read_each(reader, value, args::read_string);
  read_each(reader, value, zembro_lib::recorder::permissions::permission_from_json);
  read_each(reader, value, [](const nlohmann::json& v) {
    return zembro_lib::services::windows::debug_text(zembro_lib::services::windows::from_json(v));
  });
  return 0;
}
