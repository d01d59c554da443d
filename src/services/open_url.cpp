#include "services/open_url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "framework/log.h"
#include "platform/url_opener.h"
#include "utils/private_files.h"
#include "utils/web_address.h"

namespace zembro_lib::services::open_url {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::open_url");
  return logger;
}

std::string checked_address(const std::string& url) {
  auto checked = utils::web_address::check(url);
  if (checked) return std::move(checked).value();
  log()->info("refused to open a {} address: {}", utils::web_address::scheme_for_log(url), checked.error());
  throw std::invalid_argument("refused to open the address: " + checked.error());
}

std::string html_attribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A folder of this user's alone: made 0700, and refused when it is a link or
// someone else's.
void check_private_folder(const std::filesystem::path& folder) {
  if (const auto failed = utils::private_files::create_directories(folder))
    throw std::runtime_error("the folder " + folder.string() + " cannot be made: " + failed.message());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    throw std::runtime_error("the folder " + folder.string() + " is not private to this user");
}

[[noreturn]] void not_started(const std::string& why) {
  throw std::runtime_error("the browser could not be started: " + why);
}

// Runs `open`: when nothing reached the browser that is logged and thrown on,
// so the caller is told instead of answered as done.
template <typename Open>
void logged(Open&& open) {
  try {
    open();
  } catch (const std::runtime_error& e) {
    log()->info("the address was not opened: {}", e.what());
    throw;
  }
}

// Hands the browser a private page in `folder` that forwards it to `address`.
void open_through_page(const std::string& address, const std::filesystem::path& folder) {
  check_private_folder(folder);
  static std::mutex one_at_a_time;
  static std::filesystem::path previous;
  std::lock_guard lock(one_at_a_time);
  std::string pattern = (folder / "forward-XXXXXX.html").string();
  const int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);  // 0600, a name no one else holds
  if (fd < 0) throw std::runtime_error("the forwarding page cannot be made: " + std::string(std::strerror(errno)));
  const std::string page = forwarding_page(address);
  const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  if (::close(fd) != 0 || !written) {
    ::unlink(pattern.c_str());
    throw std::runtime_error("the forwarding page cannot be written");
  }
  std::error_code ignored;
  if (!previous.empty()) std::filesystem::remove(previous, ignored);
  previous = pattern;
  if (const auto opened = platform::url_opener().open_own_file(pattern); !opened) not_started(opened.error());
}

}  // namespace

void open_url(const std::string& url, const framework::PathResolver& paths) {
  const std::string address = checked_address(url);
  logged([&] {
    const auto opened = platform::url_opener().open_checked(address);
    if (opened) return;
    if (opened.failure().kind != platform::OpenFailure::Kind::too_long) not_started(opened.failure().message);
    log()->info("{}: the browser gets it through a forwarding page", opened.failure().message);
    open_through_page(address, forwarding_folder(paths));
  });
}

std::filesystem::path forwarding_folder(const framework::PathResolver& paths) {
  // The runtime folder is the user's alone and emptied at logout.
  if (auto runtime = paths.app_runtime()) return *runtime;
  if (auto cache = paths.app_cache()) return *cache / "forward";
  throw std::runtime_error("no folder for the forwarding page");
}

std::string forwarding_page(const std::string& url) {
  const std::string attribute = html_attribute(url);
  // JSON text, with "<" escaped so the address cannot end the script.
  std::string script = nlohmann::json(url).dump();
  for (std::size_t at = 0; (at = script.find('<', at)) != std::string::npos;) script.replace(at, 1, "\\u003c");
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attribute + "\">\n"
         "<title>Quorvel</title></head>\n"
         "<body><script>location.replace(" + script + ");</script>\n"
         "<a href=\"" + attribute + "\">Continue to Quorvel</a></body></html>\n";
}

void open_url_privately(const std::string& url, const std::filesystem::path& folder) {
  const std::string address = checked_address(url);
  logged([&] { open_through_page(address, folder); });
}

}  // namespace zembro_lib::services::open_url
