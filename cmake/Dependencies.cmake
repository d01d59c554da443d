# Every outside library of the project, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(TBB REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# libyuv has no pkg-config file; its static archive, so a start loads no more libraries.
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(YUV_LIBRARY NAMES libyuv.a yuv REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-xinput xcb-randr xcb-composite xcb-render xcb-renderutil xcb-xfixes
  xcb-ewmh xcb-icccm xcb-keysyms xcb-xtest xcb-image)

# quorvel_link_statically(<target> <name>...): the named libraries of an
# imported target are linked in from their static archives (same packages).
# Each shared library costs every start its own loading and binding before
# `main`; for these small ones that is most of what they cost.
function(quorvel_link_statically target)
  get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
  set(linked)
  foreach(library IN LISTS libraries)
    foreach(name IN LISTS ARGN)
      if(library MATCHES "/lib${name}\\.so$")
        string(REGEX REPLACE "\\.so$" ".a" archive "${library}")
        if(EXISTS "${archive}")
          set(library "${archive}")
        endif()
      endif()
    endforeach()
    list(APPEND linked "${library}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${linked}")
endfunction()
quorvel_link_statically(PkgConfig::SODIUM sodium)
quorvel_link_statically(PkgConfig::WEBP webp webpdemux)
quorvel_link_statically(PkgConfig::XCB xcb-xinput xcb-randr xcb-composite xcb-render-util xcb-xfixes xcb-keysyms)
