// Hostile envelopes as a page hands them to the crash-report bridge: read,
// scrubbed and written again. What is written reads back, holds no known
// token, and is scrubbed already: a second pass changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "framework/crash/envelope.h"
#include "framework/crash/scrub.h"

namespace sentry = framework::sentry;

namespace {
const std::string kToken = "aT7_xQ2-vB9nM4kL1pZ8wR3sD6fG0hJ5yU2iO7eC4tA";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sentry::Scrubber* scrubber = [] {
    auto* made = new sentry::Scrubber;  // lives as long as the fuzzer
    made->keep_out(kToken);
    return made;
  }();
  sentry::Envelope envelope;
  try {
    envelope = sentry::parse_envelope(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    return 0;  // refused at the bridge
  }
  scrubber->scrub_envelope(envelope);
  const std::string written = sentry::serialize(envelope);
  if (written.find(kToken) != std::string::npos) std::abort();
  sentry::Envelope again = sentry::parse_envelope(written);  // throws, and so aborts, when it does not read back
  if (again.items.size() != envelope.items.size()) std::abort();
  if (scrubber->scrub_envelope(again)) std::abort();
  return 0;
}
