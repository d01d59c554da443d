#pragma once
// Takes the secrets out of everything a report carries, before it is kept or
// sent: breadcrumbs, events, spans, envelope headers and the pages' own
// envelopes all pass here, so no path gets round it.
//
// Found by their place: the path segment after "/oauth-codes/" (the sign-in
// code), the values of query keys `code` and of any key that names a secret
// (`token`, `access_token`, `password`, `X-Amz-Signature`, ...), the
// `Authorization` and `Cookie` headers and a "Bearer" token. Found by their
// value: the secrets handed to `keep_out` (the sign-in tokens), wherever they
// occur. Each becomes `kFiltered`; everything else stays as it was.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/crash/envelope.h"

namespace framework::sentry {

// The mark the service itself shows for a scrubbed value.
inline constexpr std::string_view kFiltered = "[Filtered]";

// True for a key whose value is a secret: one naming a token, secret,
// password, credential, signature, cookie, session, CSRF value, API or
// private key, or authorization ("accessToken", "X-Amz-Security-Token",
// "Set-Cookie", "client_secret"). Not for "code", which is one only in a
// query.
bool names_secret(std::string_view key);

// Every member may be called from any thread.
class Scrubber {
 public:
  // `secret` is taken out wherever it occurs from now on, as it is and
  // percent-encoded; the newest few are kept. Shorter than 8 characters:
  // ignored, as it would match ordinary text.
  void keep_out(const std::string& secret);

  // Each answers whether anything was replaced.
  bool scrub_text(std::string& text) const;
  bool scrub_json(nlohmann::json& value) const;
  // An envelope item's payload: JSON is walked; anything else (attachments)
  // is scrubbed as text.
  bool scrub_payload(std::string& payload) const;
  // The header, every item header and every payload.
  bool scrub_envelope(Envelope& envelope) const;

 private:
  std::vector<std::string> secrets() const;
  bool scrub_json(nlohmann::json& value, const std::vector<std::string>& secrets) const;

  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;  // oldest first
};

}  // namespace framework::sentry
