#pragma once
// libcurl, opened the first time a request is made. Linked in, it brings its
// TLS, directory and SSH libraries (a dozen) that every start would load and
// bind before `main`, though most starts send nothing with it.

// The calls go through pointers, which the type-checking macros cannot wrap.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "utils/shared_library.h"

namespace framework::curl {

#define QUORVEL_CURL_FUNCTIONS(F)                                                                            \
  F(curl_easy_cleanup) F(curl_easy_getinfo) F(curl_easy_init) F(curl_easy_perform) F(curl_easy_setopt)      \
  F(curl_easy_strerror) F(curl_global_init) F(curl_slist_append) F(curl_slist_free_all) F(curl_version_info)

struct Api {
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_CURL_FUNCTIONS)
};

// The functions, opened and globally initialised on the first call (from any
// thread); null when the library or a function is missing, which is logged
// once.
const Api* api();

// As api(), for a caller about to make a request: throws
// std::runtime_error("the HTTP client could not be created: libcurl cannot
// be used") when the library is missing.
const Api& required_api();

}  // namespace framework::curl
