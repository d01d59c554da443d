#pragma once
// Sends a byte range of a step file from disk to an upload address with one
// PUT. A step video of any size reaches the object store at the network's
// speed and without a copy in any process: through a page, its bytes would
// cross the asset scheme 8 kB at a time and the web engine would hold each
// request body it sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace zembro_lib::services::step_upload {

// The longest a piece may take (a page's `timeoutMs`): a piece holds a task
// worker for its whole PUT. A whole step video goes in one PUT whose limit
// the pages grow with its size at the slowest rate they accept (64 kB/s),
// so a day covers a video of about 5 GB; the pages ask for no more.
inline constexpr std::chrono::milliseconds kLongestLimit{24 * 60 * 60 * 1000};

struct Piece {
  std::string url;                           // context::check_upload_address
  std::string content_type;
  std::uint64_t start = 0;                   // bytes [start, end) of the file;
  std::uint64_t end = 0;                     // start == end: a PUT without a body
  std::optional<std::string> content_range;  // sent as "Content-Range" when set
  std::chrono::milliseconds limit{15000};    // the whole request, answer included: 1 ms to kLongestLimit
};

struct Answer {
  long status = 0;  // 0: no answer came
  // Without an answer: "timeout" (none within the limit) or "connection"
  // (none could be had), and why in words.
  std::string failure;
  std::string message;
  std::optional<std::string> range;        // the answer's "Range" (a resumable store's progress)
  std::optional<std::string> retry_after;  // the answer's "Retry-After"
};

// Throws std::invalid_argument unless `range` is exactly "bytes A-B/N" (A the
// piece's start, B its last byte, B < N) or, for a piece without a body,
// "bytes */N", in digits: the text goes into the request's head.
void check_content_range(std::string_view range, std::uint64_t start, std::uint64_t end);

// PUTs bytes [start, end) of the open file `fd` to the piece's address; the
// answer's body is dropped and redirects are not followed. A network that
// fails is an answer (status 0), not an error. Throws std::invalid_argument
// for an address the upload rule refuses, a range past the file's end, a
// content range that is not the piece's, or a time limit out of bounds;
// std::runtime_error when the file cannot be read while it is sent.
Answer put_file_range(int fd, std::uint64_t file_size, const Piece& piece);

// PUTs bytes of step `step`'s file of `kind` ("webp" or "mp4") from the
// step folder the pages are served (framework/assets/served_folder.h: no link, no
// other file), typed by its kind. Throws std::runtime_error for a missing
// file, besides what put_file_range throws.
Answer put_step_file(const framework::App& app, std::uint32_t step, std::string_view kind, Piece piece);

// The answer as the pages take it: {status, range, retryAfter, failure, message}.
nlohmann::json to_json(const Answer& answer);

}  // namespace zembro_lib::services::step_upload
