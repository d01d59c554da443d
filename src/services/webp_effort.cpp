/*
 * Keeps the lossless WebP effort settings for previews and for step images in one process-wide
 * table, created on first use.
 */
#include "services/webp_effort.h"

#include <mutex>

namespace zembro_lib::services::webp_effort {
namespace {

struct Table {
  std::mutex lock;
  LosslessEffort preview{2, 10, 0};
  LosslessEffort step_image{1, 26, 0};
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

// Reads and writes take the table's mutex, so a reader never sees a half-written setting.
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
