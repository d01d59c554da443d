#pragma once
// libarchive, opened when an update is first unpacked: every other start
// would load it (and its ACL library) for nothing.

#include <archive.h>
#include <archive_entry.h>

#include "utils/shared_library.h"

namespace framework::updater::archive_library {

#define QUORVEL_ARCHIVE_FUNCTIONS(F)                                                                                 \
  F(archive_entry_filetype) F(archive_entry_hardlink) F(archive_entry_pathname) F(archive_entry_set_hardlink)      \
  F(archive_entry_set_pathname) F(archive_entry_size) F(archive_entry_symlink) F(archive_error_string)             \
  F(archive_read_data_block) F(archive_read_free) F(archive_read_new) F(archive_read_next_header)                  \
  F(archive_read_open_memory) F(archive_read_support_filter_gzip) F(archive_read_support_format_tar)              \
  F(archive_write_close) F(archive_write_data_block) F(archive_write_disk_new) F(archive_write_disk_set_options)   \
  F(archive_write_finish_entry) F(archive_write_free) F(archive_write_header)

struct Api {
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_ARCHIVE_FUNCTIONS)
};

// The functions, opened on the first call; null when the library or a
// function is missing, which is logged once.
const Api* api();

}  // namespace framework::updater::archive_library
