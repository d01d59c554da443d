#include "capture/webp_effort.h"

#include <mutex>

#include "utils/process_lifetime.h"

namespace zembro_lib::services::webp_effort {
namespace {

// Measured with bench/webp_effort on the table of real frames. Above
// quality 25 libwebp adds its colour cache, which keeps text, web pages and
// photos within about 1 % of the default size (below it files grow by 16 to
// 270 %); method 1 is the quickest that keeps it. Against the default m4
// q75: step images in about half the time at +0.9 % in all, previews in a
// quarter of the time at +3.5 % in all. No cheaper setting stays within 5 %.
struct Table {
  std::mutex lock;
  LosslessEffort preview{1, 26, 0};
  LosslessEffort step_image{1, 26, 0};
};

Table& table() { return utils::process_lifetime<Table>(); }  // the step savers reach it

}  // namespace

LosslessEffort effort_for(ImageUse use) {
  auto& t = table();
  std::lock_guard lock(t.lock);
  return use == ImageUse::Preview ? t.preview : t.step_image;
}

void set_effort_for(ImageUse use, LosslessEffort effort) {
  auto& t = table();
  std::lock_guard lock(t.lock);
  (use == ImageUse::Preview ? t.preview : t.step_image) = effort;
}

}  // namespace zembro_lib::services::webp_effort
