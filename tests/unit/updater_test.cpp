// The updater against a real local HTTP server: the release check over two
// endpoints, the signed download and the install into an application folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/bridge/base64.h"
#include "framework/services/plugins.h"
#include "framework/services/os.h"
#include "framework/updater/install.h"
#include "framework/updater/minisign.h"
#include "framework/updater/semver.h"
#include "framework/updater/updater.h"
#include "support/http_receiver.h"
#include "support/log_capture.h"
#include "support/file_text.h"
#include "support/plugin_call.h"
#include "support/temp_dir.h"
#include "support/update_package.h"

namespace {
namespace fs = std::filesystem;
using framework::updater::Settings;
using framework::updater::Updater;
using framework::updater::Version;
using nlohmann::ordered_json;
using test_support::HttpReply;
using test_support::TarEntry;

// Copies a string's characters into the byte vector that verify and install_archive take.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A site of fixed answers by path (the query is ignored); 404 elsewhere.
class Site {
 public:
  // The receiver calls answer to build the reply to each request. route may change replies while
  // the receiver is running, so both take the mutex.
  Site() : server_([this](const test_support::HttpRequest& r) { return answer(r); }) {}
  // A later route for the same path replaces the earlier reply. Tests use this to change what an
  // endpoint answers between checks.
  void route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  // Builds a loopback address on the receiver's port, the form tests put into endpoints and
  // package addresses.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  // Counts the recorded requests whose target, cut at the first question mark, equals path, so
  // /a?version=v0.5.5 counts as /a.
  std::size_t asked(const std::string& path) const {
    const auto all = server_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
      return r.target.substr(0, r.target.find('?')) == path;
    }));
  }
  test_support::HttpReceiver& server() { return server_; }

 private:
  // Looks the path up with the query removed. Any path without a route gets a 404.
  HttpReply answer(const test_support::HttpRequest& r) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(r.target.substr(0, r.target.find('?')));
    return it == routes_.end() ? HttpReply{404, "not here"} : it->second;
  }
  std::mutex mutex_;
  std::map<std::string, HttpReply> routes_;
  test_support::HttpReceiver server_;  // last: stops before the routes go
};

HttpReply json_reply(const ordered_json& body) { return {200, body.dump()}; }

// Builds a release description. With no platforms given, it carries one linux-x86_64 entry with a
// package address and a signature. Passing an empty object instead leaves no entry for any
// platform.
ordered_json release(const std::string& version, ordered_json platforms = nullptr) {
  ordered_json r;
  r["version"] = version;
  r["notes"] = "Fixes";
  r["pub_date"] = "2026-12-01T10:00:00Z";
  r["platforms"] = platforms.is_null()
                       ? ordered_json{{"linux-x86_64", {{"url", "https://example.invalid/p.tar.gz"}, {"signature", "c2ln"}}}}
                       : platforms;
  return r;
}

// These settings accept plain http endpoints, which the local Site needs. An empty pubkey means no
// signing key is set, and downloads refuse that.
Settings insecure(std::vector<std::string> endpoints, std::string pubkey = "") {
  Settings s;
  s.endpoints = std::move(endpoints);
  s.pubkey = std::move(pubkey);
  s.dangerous_insecure_transport = true;
  return s;
}

// ---- versions ----

TEST(UpdaterVersion, OrdersAsSemanticVersions) {
  // Each entry must rank strictly below the next. A prerelease ranks below its release, and
  // numeric parts compare as numbers (beta.2 < beta.11, 0.6.0 < 0.10.0). A numeric identifier
  // ranks below an alphanumeric one (alpha.1 < alpha.beta), and a shorter identifier list ranks
  // below a longer one with the same start (alpha < alpha.1).
  const std::vector<std::string> ascending = {
      "0.5.4",         "0.5.5-rc.1",     "0.5.5",       "0.5.6",          "0.6.0",
      "0.10.0",        "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11",  "1.0.0-rc.1",  "1.0.0",          "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = Version::parse(ascending[i]), higher = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*higher, *lower);
  }
  // A leading v is ignored when comparing.
  EXPECT_EQ(*Version::parse("v1.2.3"), *Version::parse("1.2.3"));
  EXPECT_EQ(*Version::parse("1.2.3+build.7"), *Version::parse("1.2.3"));  // build data does not order
  // Both leading v's are dropped, while to_string keeps the prerelease and build parts.
  EXPECT_EQ(Version::parse("vv2.0.0-rc.1+x")->to_string(), "2.0.0-rc.1+x");
}

TEST(UpdaterVersion, RejectsWhatIsNotASemanticVersion) {
  // The refused forms are: too few or too many numbers, leading zeros in a number or in a numeric
  // prerelease identifier, an empty prerelease, build or identifier, letters, a trailing space, a
  // leading minus, and a non-ASCII identifier character.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                          "a.b.c", "1..3", "1.2.3 ", "-1.2.3", "1.2.3-é"})
    EXPECT_FALSE(Version::parse(bad)) << '"' << bad << '"';
}

// ---- signatures ----

// Made with the minisign tool (0.11) and a throw-away key pair (secret half discarded):
// the default prehashed form and the legacy form (-l).
constexpr const char* kToolPublicKey =
    "untrusted comment: minisign public key B58D3F3A6912A48F\n"
    "RWSPpBJpOj+Ntc/71vCV9gxxJXf+g2Dw0JRs2lf0vDpugtY5GUD417AQ\n";
constexpr const char* kToolData = "quorvel update package stand-in\n";
constexpr const char* kToolSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSPpBJpOj+NtY00KJIQYea5yyl66pz7MLgE8imebZ4OMJ9ODRDpHcg2VA7dlflz/RweAuvJxtprwhhav9BiMP1N0643aiaOXwo=\n"
    "trusted comment: trusted comment from the minisign tool\n"
    "bfcBVR0Nk1eoZ/PGMx1G3fbxBAjPmxxFvGGBTo/Rf+nZQYwdtdyZJGfWPRGOn0+RMdu09ohRrNDRt5Pew6AvDA==\n";
constexpr const char* kToolLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWSPpBJpOj+NtY/gdCERlM3aBGvL6lgmO0wBXxGRWLNSTL4YVNNuBxlCX3hKcmtE/jKWC28cJ7EnEn35wIUVWdVqxBtvIpZToAk=\n"
    "trusted comment: legacy form\n"
    "CVSJFnMu7D64Gz2ZF6up9sJF2KyLp4IL7EqWm5CJgKTxg+6v0YXC2xuzi7zvqAoPfis2W+T955SLP8D9jcdnAQ==\n";

// Both signatures cover kToolData, so flipping the lowest bit of its last byte must make each one
// fail.
TEST(UpdaterSignature, VerifiesSignaturesMadeByTheMinisignTool) {
  namespace ms = framework::updater::minisign;
  const auto key = ms::parse_public_key(kToolPublicKey);
  const auto data = bytes_of(kToolData);
  for (const char* sig : {kToolSignature, kToolLegacySignature}) {
    EXPECT_NO_THROW(ms::verify(key, sig, data)) << sig;
    auto changed = data;
    changed.back() ^= 1;
    EXPECT_THROW(ms::verify(key, sig, changed), std::runtime_error) << sig;
  }
}

// MinisignKey makes separate key pairs, so nothing from other verifies under signer's key. Both
// settings of sign's flag verify under the right key.
TEST(UpdaterSignature, RefusesAnotherKeyAForgedCommentAndGarbage) {
  namespace ms = framework::updater::minisign;
  test_support::MinisignKey signer, other;
  const std::string data = "package bytes";
  const auto key = ms::parse_public_key(signer.public_key_text());
  EXPECT_NO_THROW(ms::verify(key, signer.sign(data, true), bytes_of(data)));
  EXPECT_NO_THROW(ms::verify(key, signer.sign(data, false), bytes_of(data)));

  try {
    ms::verify(key, other.sign(data), bytes_of(data));
    ADD_FAILURE() << "another key's signature passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("signed with the key"), std::string::npos) << e.what();
  }
  // The same data signature under a swapped trusted comment.
  std::string forged = signer.sign(data);
  // The offset 18 is the length of a newline plus "trusted comment: ", so at is the first
  // character of the comment text. That text is replaced up to its line end, and the signature
  // lines stay as they were.
  const auto at = forged.find("\ntrusted comment: ") + 18;
  forged.replace(at, forged.find('\n', at) - at, "timestamp:1\tfile:other");
  EXPECT_THROW(ms::verify(key, forged, bytes_of(data)), std::runtime_error);
  // Text that is no signature at all throws the same runtime_error. A malformed public key throws
  // invalid_argument instead.
  EXPECT_THROW(ms::verify(key, "not a signature", bytes_of(data)), std::runtime_error);
  EXPECT_THROW(ms::parse_public_key("untrusted comment: x\nAAAA\n"), std::invalid_argument);
}

// ---- settings ----

TEST(UpdaterSettings, RefusesEndpointsWithoutHttpsUnlessAllowed) {
  // read_settings ignores keys it does not use, such as windows and somethingElse. A placeholder
  // inside an https endpoint is allowed.
  const ordered_json secure = {{"active", true},  {"dialog", true},
                               {"endpoints", {"https://a.example/latest.json", "https://b.example/u?v={{current_version}}"}},
                               {"pubkey", "a2V5"}, {"windows", {{"installMode", "passive"}}}, {"somethingElse", 3}};
  const auto s = framework::updater::read_settings(secure);
  EXPECT_EQ(s.endpoints.size(), 2u);
  EXPECT_EQ(s.pubkey, "a2V5");
  EXPECT_FALSE(s.dangerous_insecure_transport);

  // One bad endpoint refuses the whole list, even though the first endpoint is https. With
  // dangerousInsecureTransportProtocol set, an http endpoint is taken.
  for (const char* url : {"http://a.example/latest.json", "ftp://a.example/x", "not a url", "https:///latest.json",
                          "/releases/latest.json"}) {
    ordered_json plain = secure;
    plain["endpoints"] = {"https://ok.example/", url};
    try {
      framework::updater::read_settings(plain);
      ADD_FAILURE() << url << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "The configured updater endpoint must use a secure protocol like `https`.");
    }
    plain["dangerousInsecureTransportProtocol"] = true;
    if (std::string(url).starts_with("http:")) {
      EXPECT_NO_THROW(framework::updater::read_settings(plain));
    }
  }
  ordered_json upper = secure;
  upper["endpoints"] = {"HTTPS://A.EXAMPLE/latest.json"};  // schemes are not case-sensitive
  EXPECT_NO_THROW(framework::updater::read_settings(upper));
  // Plain http to this machine (a local release service) needs no switch.
  for (const char* local : {"http://127.0.0.1:8787/releases/latest.json", "http://localhost:8787/x", "http://[::1]:8787/x"}) {
    ordered_json loopback = secure;
    loopback["endpoints"] = {local};
    EXPECT_NO_THROW(framework::updater::read_settings(loopback)) << local;
  }
  // Names that only begin like a loopback host, and a private network address, are treated as
  // remote and refused.
  for (const char* remote : {"http://127.0.0.1.example/x", "http://localhost.example/x", "http://10.0.0.1/x"}) {
    ordered_json plain = secure;
    plain["endpoints"] = {remote};
    EXPECT_THROW(framework::updater::read_settings(plain), std::invalid_argument) << remote;
  }
  // endpoints must be an array and pubkey a string; the wrong types throw invalid_argument.
  EXPECT_THROW(framework::updater::read_settings({{"endpoints", "https://a.example/"}}), std::invalid_argument);
  EXPECT_THROW(framework::updater::read_settings({{"pubkey", 5}}), std::invalid_argument);
}

// The program's built-in updater settings must pass read_settings. The second endpoint carries the
// three placeholders, and pubkey is Base64 text that decodes to a public key the signature code
// parses.
TEST(UpdaterSettings, TheBuiltInSettingsRegisterWithAUsableKey) {
  const auto settings = framework::updater::read_settings(zembro_lib::context::build().config.updater);
  ASSERT_EQ(settings.endpoints.size(), 2u);
  EXPECT_NE(settings.endpoints[1].find("version=v{{current_version}}&platform={{target}}&arch={{arch}}"),
            std::string::npos);
  EXPECT_EQ(settings.pubkey.size(), 152u);
  const auto text = framework::base64::decode(settings.pubkey);
  ASSERT_TRUE(text);
  EXPECT_NO_THROW(framework::updater::minisign::parse_public_key(std::string(text->begin(), text->end())));
}

// ---- the check ----

struct CheckCase {
  const char* name;
  HttpReply first;
  HttpReply second;
  enum Outcome { NoUpdate, Offer, Failure } outcome;
  std::string expected;  // the offered version or the failure's text
  std::size_t second_asked;
  bool first_unreachable = false;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class UpdaterCheck : public testing::TestWithParam<CheckCase> {};

// The updater runs as version 0.5.5 on x86_64, so it looks for the linux-x86_64 key. check returns
// nothing when there is no update and an Update when there is an offer. Failures throw
// runtime_error, whose text must start with expected.
TEST_P(UpdaterCheck, FollowsTheEndpointsInOrder) {
  const auto& c = GetParam();
  Site site;
  site.route("/first", c.first);
  site.route("/second", c.second);
  Updater updater(insecure({c.first_unreachable ? "http://127.0.0.1:1/first" : site.url("/first"), site.url("/second")}),
                  "0.5.5", "x86_64", "quorvel");
  try {
    const auto update = updater.check();
    ASSERT_NE(c.outcome, CheckCase::Failure) << "no failure, expected: " << c.expected;
    if (c.outcome == CheckCase::NoUpdate) {
      EXPECT_FALSE(update) << update->release.version.to_string();
    } else {
      ASSERT_TRUE(update);
      EXPECT_EQ(update->release.version.to_string(), c.expected);
      EXPECT_EQ(update->target, "linux-x86_64");
      const auto offer = framework::updater::offer_json(*update, 9);
      EXPECT_EQ(offer["rid"], 9);
      EXPECT_EQ(offer["available"], true);
      EXPECT_EQ(offer["currentVersion"], "0.5.5");
      EXPECT_EQ(offer["version"], c.expected);
      // The offer's rawJson is the body of the endpoint that answered. That is the second endpoint
      // whenever the first was unreachable or the second was asked.
      const bool from_second = c.first_unreachable || c.second_asked;
      EXPECT_EQ(offer["rawJson"], ordered_json::parse(from_second ? c.second.body : c.first.body));
    }
  } catch (const std::runtime_error& e) {
    ASSERT_EQ(c.outcome, CheckCase::Failure) << e.what();
    EXPECT_EQ(std::string(e.what()).substr(0, c.expected.size()), c.expected);
  }
  // An unreachable first endpoint never reaches the Site, so the Site counts zero requests for it.
  EXPECT_EQ(site.asked("/first"), c.first_unreachable ? 0u : 1u);
  EXPECT_EQ(site.asked("/second"), c.second_asked);
}

// A valid release newer than the running 0.5.5, with the default platform entry.
const auto kNewer = json_reply(release("0.6.0"));
const HttpReply kMissing{404, "gone"};

// Puts url and signature at the top level instead of under platforms. The version carries a v,
// which the offer drops.
ordered_json top_level_release() {
  ordered_json r = {{"version", "v0.7.1"}, {"url", "https://example.invalid/p.tar.gz"}, {"signature", "c2ln"}};
  return r;
}

// Returns a copy of r with one key set to value.
ordered_json with(ordered_json r, const char* key, ordered_json value) {
  r[key] = std::move(value);
  return r;
}

// The rows show these rules. A 204 means no update and ends the search, and a valid newer release
// also ends it. A 404, text that is not JSON, a non-object, a bad pub_date or a failure to send
// moves on to the next endpoint. If nothing later succeeds, the remembered parse or send error is
// reported; with only status failures, the generic could-not-fetch text is reported. A missing
// platform entry fails at once, but only for a newer release. The same version, an older one and a
// prerelease of the current version are no update.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterCheck,
    testing::Values(
        CheckCase{"NoContentFirstEndsWithoutAskingTheSecond", {204, ""}, kNewer, CheckCase::NoUpdate, "", 0},
        CheckCase{"NotFoundThenValid", kMissing, kNewer, CheckCase::Offer, "0.6.0", 1},
        CheckCase{"ValidFirstSkipsTheSecond", kNewer, kMissing, CheckCase::Offer, "0.6.0", 0},
        CheckCase{"InvalidJsonThenNothing", {200, "<html>oops"}, kMissing, CheckCase::Failure,
                  "the release description is not valid JSON", 1},
        CheckCase{"BadPubDate", json_reply(with(release("0.6.0"), "pub_date", "last tuesday")), kMissing,
                  CheckCase::Failure, "invalid value for `pub_date`: last tuesday", 1},
        CheckCase{"MissingPlatformKey",
                  json_reply(release("0.6.0", {{"darwin-x86_64", {{"url", "https://x.invalid/"}, {"signature", "s"}}}})),
                  kMissing, CheckCase::Failure,
                  "the platform `linux-x86_64` was not found on the response `platforms` object", 0},
        CheckCase{"SameVersionIsNoUpdate", json_reply(release("v0.5.5")), kNewer, CheckCase::NoUpdate, "", 0},
        CheckCase{"OlderOrPrereleaseOfCurrentIsNoUpdate", json_reply(release("0.5.5-rc.2")), kNewer,
                  CheckCase::NoUpdate, "", 0},
        CheckCase{"NotNewerNeedsNoPlatformEntry", json_reply(release("0.5.0", ordered_json::object())), kNewer,
                  CheckCase::NoUpdate, "", 0},
        CheckCase{"PrereleaseOfNextIsNewer", json_reply(release("0.6.0-beta.1")), kMissing, CheckCase::Offer,
                  "0.6.0-beta.1", 0},
        CheckCase{"TopLevelPackageFields", json_reply(top_level_release()), kMissing, CheckCase::Offer, "0.7.1", 0},
        CheckCase{"NothingAnywhere", kMissing, {500, "down"}, CheckCase::Failure,
                  "Could not fetch a valid release JSON from the remote", 1},
        CheckCase{"LaterValidReleaseWinsOverEarlierFailure", {200, "[]"}, kNewer, CheckCase::Offer, "0.6.0", 1},
        CheckCase{"NetworkFailureIsRemembered", kNewer, kMissing, CheckCase::Failure, "error sending request", 1, true},
        CheckCase{"NetworkFailureThenValid", kNewer, kNewer, CheckCase::Offer, "0.6.0", 1, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A redirect must satisfy the rules of the address it leaves. From https only https is allowed.
// From plain http on this machine, https or plain http on this machine is allowed, on any port and
// over IPv4 or IPv6. Plain http to a remote host passes only with the insecure switch. Another
// scheme or an unparsable target is refused.
TEST(UpdaterRedirects, KeepTheRulesOfTheAddressTheyLeave) {
  using framework::updater::redirect_allowed;
  struct Case {
    const char *from, *to;
    bool insecure, allowed;
  };
  const Case cases[] = {
      {"https://a.example/latest.json", "https://cdn.example/latest.json", false, true},
      {"https://a.example/latest.json", "http://cdn.example/latest.json", false, false},
      {"https://a.example/latest.json", "http://127.0.0.1:8787/latest.json", false, false},
      {"http://127.0.0.1:8787/latest.json", "http://127.0.0.1:9000/other.json", false, true},
      {"http://127.0.0.1:8787/latest.json", "http://[::1]:9000/other.json", false, true},
      {"http://127.0.0.1:8787/latest.json", "https://cdn.example/latest.json", false, true},
      {"http://127.0.0.1:8787/latest.json", "http://cdn.example/latest.json", false, false},
      {"http://localhost:8787/latest.json", "http://localhost.example/x", false, false},
      {"http://127.0.0.1:8787/latest.json", "ftp://127.0.0.1/x", false, false},
      {"http://127.0.0.1:8787/latest.json", "not an address", false, false},
      {"http://a.example/latest.json", "http://b.example/latest.json", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redirect_allowed(c.from, c.to, c.insecure), c.allowed) << c.from << " -> " << c.to;
}

// These settings lack the insecure switch, so only the loopback endpoint rule admits the Site. A
// 302 to a remote http host is refused with the target in the message, while a 302 to another path
// on the Site is followed.
TEST(UpdaterRedirects, ALoopbackEndpointOrPackageMayNotSendUsOffTheMachine) {
  Site site;
  // The reply fields are status, body, content type, whether to send a length, and the Location
  // target.
  site.route("/off", {302, "", "text/plain", true, "http://updates.example.invalid/latest.json"});
  site.route("/here", {302, "", "text/plain", true, site.url("/latest.json")});
  site.route("/latest.json", json_reply(release("0.6.0")));
  Settings loopback_only;
  loopback_only.endpoints = {site.url("/off")};
  try {
    Updater(loopback_only, "0.5.5", "x86_64", "quorvel").check();
    ADD_FAILURE() << "the redirect off the machine was followed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("refused a redirect to http://updates.example.invalid/latest.json"),
              std::string::npos)
        << e.what();
  }
  // On the machine the redirect is followed.
  loopback_only.endpoints = {site.url("/here")};
  const auto update = Updater(loopback_only, "0.5.5", "x86_64", "quorvel").check();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->release.version.to_string(), "0.6.0");

  // The package's own address keeps the rule too.
  auto offered = *update;
  offered.package.url = site.url("/off");
  try {
    // download applies the same rule to the package address, here pointed at the redirecting /off.
    Updater(loopback_only, "0.5.5", "x86_64", "quorvel").download(offered, {});
    ADD_FAILURE() << "the package's redirect off the machine was followed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("refused a redirect"), std::string::npos) << e.what();
  }
}

// The {{target}} placeholder is filled with the bare OS name linux, not the platform key.
// Percent-encoded braces in a path are filled as well. Both endpoints answer 404, so check throws
// after asking each one exactly once, in order.
TEST(UpdaterCheckRequest, FillsPlaceholdersAndSendsItsHeaders) {
  Site site;
  const std::string arch = framework::services::os::arch();
  Updater updater(insecure({site.url("/a?version=v{{current_version}}&platform={{target}}&arch={{arch}}"),
                            site.url("/b/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D.json")}),
                  "0.5.5", arch, "quorvel");
  EXPECT_THROW(updater.check(), std::runtime_error);  // both answer 404
  const auto requests = site.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/a?version=v0.5.5&platform=linux&arch=" + arch);
  EXPECT_EQ(requests[1].target, "/b/linux-" + arch + "/0.5.5.json");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("accept"), "application/json");
    // The user agent starts with the identifier, "-updater/" and the running version, followed by
    // the libcurl name.
    EXPECT_EQ(r.header("user-agent").rfind("quorvel-updater/0.5.5 libcurl/", 0), 0u) << r.header("user-agent");
  }
}

// ---- download and install ----

// An application folder with an old program, alone in a temporary parent.
struct AppFolder {
  targets_test::TempDir parent;
  fs::path folder = parent.path() / "Quorvel";
  AppFolder() {
    fs::create_directories(folder / "lib");
    std::ofstream(folder / "Quorvel") << "old program";
    std::ofstream(folder / "lib" / "old.so") << "old library";
    std::ofstream(folder / "application.json") << test_support::manifest_text("0.5.5", "linux-x86_64");
    // The folder's access and modification times are both set to a fixed point long past, so the
    // install test can see the replaced folder's time refreshed.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, folder.c_str(), old, 0);
  }
  // Every path below the parent with its file contents.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> all;
    // Symlinked files show their target's content, because is_regular_file follows links. The map
    // covers the whole parent, so a leftover scratch folder or a file written beside the folder
    // also changes it.
    for (const auto& e : fs::recursive_directory_iterator(parent.path()))
      all[fs::relative(e.path(), parent.path()).string()] = e.is_regular_file() ? test_support::file_text(e.path()) : "<folder>";
    return all;
  }
};

// The release archive has one top folder. It holds a mode-0755 program, a library of 300003 bytes,
// a symlink and a hard link to that library, and a manifest for 0.6.0 on the given platform.
// old.so is absent, so a complete replacement removes it.
std::vector<TarEntry> new_release(const std::string& platform) {
  return {
    {TarEntry::Folder, "Quorvel", "", 0755},
    {TarEntry::File, "Quorvel/Quorvel", "new program", 0755},
    {TarEntry::Folder, "Quorvel/lib", "", 0755},
    {TarEntry::File, "Quorvel/lib/new.so", std::string(300000, 'x') + "end", 0644},
    {TarEntry::Symlink, "Quorvel/current.so", "lib/new.so"},
    {TarEntry::Hardlink, "Quorvel/lib/again.so", "Quorvel/lib/new.so"},
    {TarEntry::File, "Quorvel/application.json", test_support::manifest_text("0.6.0", platform)},
  };
}
// The platform that the tests' updaters look for, since they run as x86_64.
const std::vector<TarEntry> kNewRelease = new_release("linux-x86_64");

// A served release whose package is `package`, signed by `signer`.
struct ServedRelease {
  Site site;
  std::string package;
  // Serves the package at /package.tar.gz, and a 0.6.0 release whose linux-x86_64 entry points
  // there with the given signature. send_length chooses whether the package reply states its
  // length.
  ServedRelease(const std::string& bytes, const std::string& signature, bool send_length = true) : package(bytes) {
    site.route("/package.tar.gz", {200, package, "application/octet-stream", send_length});
    ordered_json r = release("0.6.0", {{"linux-x86_64", {{"url", site.url("/package.tar.gz")}, {"signature", signature}}}});
    site.route("/latest.json", json_reply(r));
  }
  // Turns a check that offers nothing into a runtime_error, so callers can take the Update
  // directly.
  framework::updater::Update check(const Updater& updater) {
    auto u = updater.check();
    if (!u) throw std::runtime_error("no update offered");
    return *u;
  }
};

struct ProgressCase {
  const char* name;
  bool send_length;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
class UpdaterInstall : public testing::TestWithParam<ProgressCase> {};

// Runs the whole path: check, download with progress, signature check and install into the
// AppFolder. It runs once with a Content-Length and once without.
TEST_P(UpdaterInstall, ReplacesTheFolderAndReportsProgressInOrder) {
  test_support::MinisignKey key;
  const auto package = test_support::make_tar_gz(kNewRelease);
  ServedRelease served(package, key.release_signature(package, "0.6.0", "linux-x86_64"), GetParam().send_length);
  AppFolder app;
  Updater updater(insecure({served.site.url("/latest.json")}, key.pubkey_setting()), "0.5.5", "x86_64", "quorvel");

  std::vector<ordered_json> events;
  updater.download_and_install(served.check(updater), app.folder, [&](const ordered_json& e) { events.push_back(e); });

  EXPECT_EQ(test_support::file_text(app.folder / "Quorvel"), "new program");
  // The archive's 0755 mode is applied: all rights for the owner, and read and execute for group
  // and others.
  EXPECT_TRUE(fs::status(app.folder / "Quorvel").permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                   fs::perms::group_exec | fs::perms::others_read |
                                                                   fs::perms::others_exec));
  EXPECT_EQ(test_support::file_text(app.folder / "current.so"), std::string(300000, 'x') + "end");
  // The symlink is recreated as a link with its relative target, not as a copy.
  EXPECT_EQ(fs::read_symlink(app.folder / "current.so"), "lib/new.so");
  EXPECT_EQ(test_support::file_text(app.folder / "lib" / "again.so"), test_support::file_text(app.folder / "lib" / "new.so"));
  EXPECT_FALSE(fs::exists(app.folder / "lib" / "old.so"));
  EXPECT_EQ(std::distance(fs::directory_iterator(app.parent.path()), {}), 1) << "a scratch folder was left";
  struct stat st{};
  ASSERT_EQ(::stat(app.folder.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1700000000);  // refreshed, not the archive's or the old time

  // The package request is the last one the Site received, and it must ask for octet-stream.
  const auto request = served.site.server().requests().back();
  EXPECT_EQ(request.header("accept"), "application/octet-stream");

  // Events come as one Started, then Progress events whose chunkLength values add up to the
  // package size, then one Finished without data. Started carries contentLength when the server
  // sent a length, and null when it did not.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  if (GetParam().send_length)
    EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
  else
    EXPECT_TRUE(events.front()["data"]["contentLength"].is_null());
  EXPECT_EQ(events.back(), ordered_json({{"event", "Finished"}}));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress") << events[i].dump();
    received += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, package.size());
}

INSTANTIATE_TEST_SUITE_P(Lengths, UpdaterInstall,
                         testing::Values(ProgressCase{"WithLength", true}, ProgressCase{"WithoutLength", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each case serves the same package under a different signature or key setting. Each must throw
// with its text at the start of the message and leave the folder and its parent as they were. The
// package is downloaded only when a key is configured.
TEST(UpdaterInstallRefusal, BadSignatureWrongKeyOrNoKeyInstallNothing) {
  test_support::MinisignKey key, stranger;
  const auto package = test_support::make_tar_gz(kNewRelease);
  struct Case {
    const char* name;
    std::string signature;
    std::string pubkey;
    std::string error;
    bool downloads;
  };
  const std::vector<Case> cases = {
      {"signature of other bytes", key.release_signature(package + "!", "0.6.0", "linux-x86_64"), key.pubkey_setting(),
       "the update signature does not match the package", true},
      {"signed by another key", stranger.release_signature(package, "0.6.0", "linux-x86_64"), key.pubkey_setting(),
       "the update was signed with the key", true},
      {"signature not Base64", "%%%", key.pubkey_setting(), "the update signature is not Base64 text", true},
      {"no public key configured", key.release_signature(package, "0.6.0", "linux-x86_64"), "",
       "no update-signing public key is configured", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedRelease served(package, c.signature);
    AppFolder app;
    const auto before = app.snapshot();
    Updater updater(insecure({served.site.url("/latest.json")}, c.pubkey), "0.5.5", "x86_64", "quorvel");
    const auto update = served.check(updater);
    try {
      updater.download_and_install(update, app.folder, nullptr);
      ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << e.what();
    }
    EXPECT_EQ(app.snapshot(), before);
    EXPECT_EQ(served.site.asked("/package.tar.gz"), c.downloads ? 1u : 0u);
  }
}

// A package is installed only into the program's own application folder,
// and only when its signature binds it to the offered, newer release for this
// platform; the package's manifest must say the same.
TEST(UpdaterInstallRefusal, PackagesOfAnotherReleaseOrFolderInstallNothing) {
  test_support::MinisignKey key;
  const auto package = test_support::make_tar_gz(kNewRelease);
  // Rebuilds the release archive with its manifest replaced by the given text, or dropped when the
  // text is empty.
  const auto with_manifest = [](std::string manifest) {
    auto entries = kNewRelease;
    if (manifest.empty()) entries.pop_back();
    else entries.back().content = std::move(manifest);
    return test_support::make_tar_gz(entries);
  };
  const auto older = with_manifest(test_support::manifest_text("0.5.0", "linux-x86_64"));
  const auto arm = with_manifest(test_support::manifest_text("0.6.0", "linux-aarch64"));
  // Same bytes as older, but signed as 0.6.0 for linux-x86_64, so it passes the signature checks
  // and is caught by the manifest check.
  const auto stale_manifest = with_manifest(test_support::manifest_text("0.5.0", "linux-x86_64"));
  const auto bare = with_manifest("");
  const auto foreign = with_manifest(test_support::manifest_text("0.6.0", "linux-x86_64", "other"));
  struct Case {
    const char* name;
    std::string served;     // the package's bytes as downloaded
    std::string signature;  // as the release description carries it
    std::string folder_manifest;  // the application folder's; empty: none
    std::string error;
    bool downloads;
  };
  // A signature whose trusted comment binds the untouched package to 0.6.0 on linux-x86_64, reused
  // by the cases that change something else.
  const auto good = key.release_signature(package, "0.6.0", "linux-x86_64");
  const auto current = test_support::manifest_text("0.5.5", "linux-x86_64");
  std::string tampered = package;
  // Flips one bit of the middle byte after signing, so the served bytes no longer match the
  // signature.
  tampered[tampered.size() / 2] ^= 0x20;
  // Cases with an unsuitable application folder fail before any download. The rest download and
  // then fail on the signature, on the release it names, or on the package's manifest. Here the
  // errors are matched anywhere in the message, not only at its start.
  const std::vector<Case> cases = {
      {"not an application folder", package, good, "", "cannot update itself in ", false},
      {"another program's folder", package, good, test_support::manifest_text("0.5.5", "linux-x86_64", "other"),
       "cannot update itself in ", false},
      {"tampered after signing", tampered, good, current, "the update signature does not match the package", true},
      {"older package signed as what it is", older, key.release_signature(older, "0.5.0", "linux-x86_64"), current,
       "the signed package is version 0.5.0, not the offered version 0.6.0", true},
      {"wrong platform", arm, key.release_signature(arm, "0.6.0", "linux-aarch64"), current,
       "the signed package is for linux-aarch64, not for linux-x86_64", true},
      {"unsigned", package, "", current, "the update signature is not a minisign signature", true},
      {"signature naming no release", package, key.signature_setting(package), current,
       "the update signature does not name the release it belongs to", true},
      {"manifest of an older version", stale_manifest, key.release_signature(stale_manifest, "0.6.0", "linux-x86_64"),
       current, "the package's manifest names version 0.5.0, its signature 0.6.0", true},
      {"package without a manifest", bare, key.release_signature(bare, "0.6.0", "linux-x86_64"), current,
       "the package is not an application folder", true},
      {"package of another program", foreign, key.release_signature(foreign, "0.6.0", "linux-x86_64"), current,
       "the package is the application folder of `other`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedRelease served(c.served, c.signature);
    AppFolder app;
    // The folder's own manifest is removed and is rewritten only when the case gives one, so an
    // empty folder_manifest leaves a folder with no manifest.
    fs::remove(app.folder / "application.json");
    if (!c.folder_manifest.empty()) std::ofstream(app.folder / "application.json") << c.folder_manifest;
    const auto before = app.snapshot();
    Updater updater(insecure({served.site.url("/latest.json")}, key.pubkey_setting()), "0.5.5", "x86_64", "quorvel");
    try {
      updater.download_and_install(served.check(updater), app.folder, nullptr);
      ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(app.snapshot(), before);
    EXPECT_EQ(served.site.asked("/package.tar.gz"), c.downloads ? 1u : 0u);
  }
}

// bound_release reads the version: and platform: fields from a trusted comment, also when other
// fields come first, and returns them with the updater's identifier. A version that matches the
// offer is still refused unless it is newer than the running 0.5.5.
TEST(UpdaterInstallRefusal, ASignatureOfTheRunningVersionIsNotNewer) {
  Updater updater(insecure({}), "0.5.5", "x86_64", "quorvel");
  framework::updater::Update same;
  same.release.version = *Version::parse("0.5.5");
  same.target = "linux-x86_64";
  try {
    updater.bound_release("version:0.5.5 platform:linux-x86_64", same);
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the signed package's version 0.5.5 is not newer than the running version 0.5.5");
  }
  same.release.version = *Version::parse("0.6.0");
  const auto bound = updater.bound_release("timestamp:1 file:x version:0.6.0 platform:linux-x86_64", same);
  EXPECT_EQ(bound.version, "0.6.0");
  EXPECT_EQ(bound.platform, "linux-x86_64");
  EXPECT_EQ(bound.identifier, "quorvel");
}

// A 404 for the package fails with the status in the message before any Started event is sent, and
// nothing in the folder changes.
TEST(UpdaterInstallRefusal, FailedDownloadSendsNoProgress) {
  test_support::MinisignKey key;
  // The package and signature are empty because the package route is replaced by a 404 below and
  // never served.
  ServedRelease served("", "");
  served.site.route("/package.tar.gz", {404, "missing"});
  AppFolder app;
  const auto before = app.snapshot();
  Updater updater(insecure({served.site.url("/latest.json")}, key.pubkey_setting()), "0.5.5", "x86_64", "quorvel");
  std::vector<ordered_json> events;
  try {
    updater.download_and_install(served.check(updater), app.folder, [&](const ordered_json& e) { events.push_back(e); });
    ADD_FAILURE() << "installed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Download request failed with status: 404 Not Found");
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(app.snapshot(), before);
}

struct ArchiveCase {
  const char* name;
  std::vector<TarEntry> entries;
  std::string error;  // a part of the failure's text
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class UpdaterUnsafeArchive : public testing::TestWithParam<ArchiveCase> {};

TEST_P(UpdaterUnsafeArchive, IsRefusedAndLeavesTheFolderAsItWas) {
  AppFolder app;
  const auto before = app.snapshot();
  const auto& c = GetParam();
  // A case with no entries and "gzip" in its error is given plain bytes, so install_archive sees
  // data that is not gzip at all.
  const auto package = c.entries.empty() && c.error.find("gzip") != std::string::npos ? std::string("plain bytes")
                                                                                        : test_support::make_tar_gz(c.entries);
  try {
    // install_archive is called directly on the bytes, without the signature step, so these cases
    // reach only its path and entry-type rules.
    framework::updater::install_archive(bytes_of(package), app.folder);
    ADD_FAILURE() << "installed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
  }
  EXPECT_EQ(app.snapshot(), before);
  EXPECT_FALSE(fs::exists(app.parent.path() / "evil")) << "wrote outside the folder";
}

// In LinkThroughLink, reading x/l/.. as text would stay at Quorvel/x. But x/l points to .., so m
// resolves to Quorvel and then to its parent, outside the folder, and m is listed before x and x/l
// exist. A link loop is refused the same way, and a hard link must point inside the one top
// folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterUnsafeArchive,
    testing::Values(
        ArchiveCase{"DotDotEntry", {{TarEntry::File, "Quorvel/ok", "x"}, {TarEntry::File, "Quorvel/../../evil", "x"}},
                    "leads out of its folder"},
        ArchiveCase{"AbsolutePath", {{TarEntry::File, "/tmp/evil", "x"}}, "absolute path"},
        ArchiveCase{"AbsoluteSymlink", {{TarEntry::Symlink, "Quorvel/passwd", "/etc/passwd"}}, "links outside"},
        ArchiveCase{"RelativeSymlinkOut", {{TarEntry::Symlink, "Quorvel/lib/up", "../../evil"}}, "links outside"},
        ArchiveCase{"WriteThroughLink",
                    {{TarEntry::Symlink, "Quorvel/l", "."}, {TarEntry::File, "Quorvel/l/x", "x"}},
                    "lies behind a link"},
        ArchiveCase{"LinkThroughLink",
                    {{TarEntry::File, "Quorvel/f", "x"}, {TarEntry::Symlink, "Quorvel/m", "x/l/.."},
                     {TarEntry::Folder, "Quorvel/x", ""}, {TarEntry::Symlink, "Quorvel/x/l", ".."}},
                    "links outside"},
        ArchiveCase{"LinkLoop", {{TarEntry::Symlink, "Quorvel/a", "b"}, {TarEntry::Symlink, "Quorvel/b", "a"}},
                    "links outside"},
        ArchiveCase{"HardlinkOut", {{TarEntry::Hardlink, "Quorvel/h", "Other/secret"}}, "one top folder"},
        ArchiveCase{"Fifo", {{TarEntry::Fifo, "Quorvel/pipe", ""}}, "not a file, folder or link"},
        ArchiveCase{"TwoTopFolders", {{TarEntry::File, "Quorvel/a", "x"}, {TarEntry::File, "Other/b", "x"}},
                    "one top folder"},
        ArchiveCase{"NoFiles", {{TarEntry::Folder, "Quorvel", ""}}, "holds no files"},
        ArchiveCase{"NotAnArchive", {}, "gzip"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the page commands ----

framework::ApplicationContext context_with(ordered_json updater) {
  framework::ApplicationContext c;
  c.config.identifier = "quorvel";
  c.config.version = "0.5.5";
  c.config.updater = std::move(updater);
  return c;
}

// setup throws on a plain http endpoint to a remote host. The plugin then answers check with an
// error instead of running it.
TEST(UpdaterCommands, RegistrationRefusesPlainHttpEndpoints) {
  auto app = framework::App::headless(context_with({{"endpoints", {"http://updates.example:9/latest.json"}}, {"pubkey", ""}}));
  auto plugin = framework::plugins::updater();
  try {
    plugin.setup(app);
    ADD_FAILURE() << "registered";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The configured updater endpoint must use a secure protocol like `https`.");
  }
  EXPECT_EQ(test_support::call_plugin(plugin, app, "check").error(), "the updater is not set up");
}

// The plugin is given the AppFolder, so an install replaces that folder. The check answer carries
// the release's pub_date as date and its notes as body, along with an unsigned rid that
// download_and_install takes back.
TEST(UpdaterCommands, CheckThenDownloadAndInstallByHandle) {
  test_support::MinisignKey key;
  // The placeholder key in `platforms` is this machine's.
  const std::string platform = "linux-" + framework::services::os::arch();
  const auto package = test_support::make_tar_gz(new_release(platform));
  const auto signature = key.release_signature(package, "0.6.0", platform);
  ServedRelease served(package, signature);
  ordered_json r = release("0.6.0", {{platform, {{"url", served.site.url("/package.tar.gz")}, {"signature", signature}}}});
  served.site.route("/latest.json", json_reply(r));
  AppFolder app;
  auto context = context_with({{"active", true},
                               {"endpoints", {served.site.url("/latest.json")}},
                               {"pubkey", key.pubkey_setting()},
                               {"dangerousInsecureTransportProtocol", true}});
  auto application = framework::App::headless(std::move(context));
  auto plugin = framework::plugins::updater({app.folder});
  plugin.setup(application);

  const auto offer = test_support::call_plugin(plugin, application, "check");
  ASSERT_TRUE(offer.ok) << offer.error();
  EXPECT_EQ(offer.value["available"], true);
  EXPECT_EQ(offer.value["version"], "0.6.0");
  EXPECT_EQ(offer.value["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer.value["body"], "Fixes");
  ASSERT_TRUE(offer.value["rid"].is_number_unsigned());

  // An unknown rid fails. onEvent must be a channel object such as {"__channel__": 4}, and plain
  // text is refused with the argument's name.
  EXPECT_FALSE(test_support::call_plugin(plugin, application, "download_and_install", {{"rid", 99999}}).ok);
  EXPECT_EQ(test_support::call_plugin(plugin, application, "download_and_install",
                                      {{"rid", offer.value["rid"]}, {"onEvent", "not a channel"}})
                .error(),
            "invalid argument `onEvent`: expected a channel");
  const auto installed = test_support::call_plugin(
      plugin, application, "download_and_install", {{"rid", offer.value["rid"]}, {"onEvent", {{"__channel__", 4}}}});
  ASSERT_TRUE(installed.ok) << installed.error();
  EXPECT_TRUE(installed.value.is_null());
  EXPECT_EQ(test_support::file_text(app.folder / "Quorvel"), "new program");

  // A later 204 makes check answer null, so the page sees no update.
  served.site.route("/latest.json", {204, ""});
  const auto none = test_support::call_plugin(plugin, application, "check");
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_TRUE(none.value.is_null());
}

struct OfferCase {
  const char* name;
  bool application_folder;
};

// Only a copy in its application folder is offered the release; any other
// is told where it is, once in the log however often it checks.
TEST(UpdaterCommands, TheOfferSaysWhetherThisCopyCanInstallIt) {
  test_support::MinisignKey key;
  const std::string platform = "linux-" + framework::services::os::arch();
  const auto package = test_support::make_tar_gz(new_release(platform));
  const auto signature = key.release_signature(package, "0.6.0", platform);
  ServedRelease served(package, signature);
  const auto package_url = served.site.url("/package.tar.gz");
  served.site.route("/latest.json", json_reply(release("0.6.0", {{platform, {{"url", package_url}, {"signature", signature}}}})));

  for (const auto& c : {OfferCase{"in its application folder", true}, OfferCase{"in a folder of its own", false}}) {
    SCOPED_TRACE(c.name);
    AppFolder app;
    // Without its manifest the folder is not an application folder, so the offer gains installable
    // false and the package address.
    if (!c.application_folder) fs::remove(app.folder / "application.json");
    auto application = framework::App::headless(context_with({{"active", true},
                                                              {"endpoints", {served.site.url("/latest.json")}},
                                                              {"pubkey", key.pubkey_setting()},
                                                              {"dangerousInsecureTransportProtocol", true}}));
    auto plugin = framework::plugins::updater({app.folder});
    plugin.setup(application);
    test_support::LogCapture logs;
    // Two checks give one log line: the message naming the version, address and folder is written
    // only the first time.
    for (int check = 0; check < 2; ++check) {
      const auto offer = test_support::call_plugin(plugin, application, "check");
      ASSERT_TRUE(offer.ok) << offer.error();
      EXPECT_EQ(offer.value["available"], true);
      EXPECT_EQ(offer.value["version"], "0.6.0");
      if (c.application_folder) {
        EXPECT_FALSE(offer.value.contains("installable"));
      } else {
        EXPECT_EQ(offer.value["installable"], false);
        EXPECT_EQ(offer.value["downloadUrl"], package_url);
      }
    }
    const auto told = logs.count_starting_with("version 0.6.0 is available at " + package_url + ", but this copy cannot update itself in " +
                                               app.folder.string() + ": it is not an application folder");
    EXPECT_EQ(told, c.application_folder ? 0u : 1u);
  }
}

// The release's package address is the service's text: it reaches the page
// (and so the opener) only as a web address, and the log only on one line.
TEST(UpdaterCommands, AnOfferedAddressThatIsNotAWebAddressReachesNoPage) {
  test_support::MinisignKey key;
  const std::string platform = "linux-" + framework::services::os::arch();
  const auto package = test_support::make_tar_gz(new_release(platform));
  const auto signature = key.release_signature(package, "0.6.0", platform);
  ServedRelease served(package, signature);
  // One address carries a newline followed by text shaped like a log line, and the other uses the
  // javascript scheme; neither is a web address.
  for (const std::string& address :
       {served.site.url("/p.tar.gz") + "\n[2026-01-01][00:00:00][INFO][zembro_lib] forged", std::string("javascript:alert(1)")}) {
    SCOPED_TRACE(address);
    served.site.route("/latest.json", json_reply(release("0.6.0", {{platform, {{"url", address}, {"signature", signature}}}})));
    AppFolder app;
    fs::remove(app.folder / "application.json");
    auto application = framework::App::headless(context_with({{"active", true},
                                                              {"endpoints", {served.site.url("/latest.json")}},
                                                              {"pubkey", key.pubkey_setting()},
                                                              {"dangerousInsecureTransportProtocol", true}}));
    auto plugin = framework::plugins::updater({app.folder});
    plugin.setup(application);
    test_support::LogCapture logs;
    const auto offer = test_support::call_plugin(plugin, application, "check");
    ASSERT_TRUE(offer.ok) << offer.error();
    // The copy cannot install, yet downloadUrl is left out because the address is not a web
    // address.
    EXPECT_EQ(offer.value["installable"], false);
    EXPECT_FALSE(offer.value.contains("downloadUrl"));
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_EQ(line.find("javascript:"), std::string::npos) << line;
    }
    // The log uses the shorter form without the address, and still writes it once.
    EXPECT_EQ(logs.count_starting_with("version 0.6.0 is available, but this copy cannot update itself"), 1u);
  }
}

}  // namespace
