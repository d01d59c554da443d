# Precompiled headers: the standard library, nlohmann-json, spdlog and
# GoogleTest are most of what a unit of ours costs to parse, and most units
# include them. The lists hold outside headers only. As they come before
# every unit, a missing include goes unnoticed; -DQUORVEL_PCH=OFF shows it.
# Targets compiled with the same flags share one precompiled header
# (REUSE_FROM): clang refuses one built with other flags.
#
# gcc 12 reads code from a precompiled header as no system header to its
# late warnings, so its known false -Warray-bounds findings inside
# libstdc++ (std::string's operator+ on a chain of pieces) fail the -Werror
# build: such units are compiled without it under gcc (quorvel_pch_skip_under_gcc).
option(QUORVEL_PCH "Precompile the outside headers most units include" ON)

set(QUORVEL_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept>
  <string> <string_view> <system_error> <thread> <utility> <vector>
  <nlohmann/json.hpp>)
# Targets that see spdlog (through the framework) also get its logger.
set(QUORVEL_PCH_LOGGING ${QUORVEL_PCH_STD} <spdlog/logger.h>)
set(QUORVEL_PCH_TESTS ${QUORVEL_PCH_LOGGING} <gtest/gtest.h> <gmock/gmock.h>)

# quorvel_precompile(<target> <list variable>): <target> precompiles the
# headers of the list.
function(quorvel_precompile target list)
  if(QUORVEL_PCH)
    target_precompile_headers(${target} PRIVATE ${${list}})
  endif()
endfunction()

# quorvel_precompile_like(<target> <from>): <target>, compiled with the same
# flags as <from>, uses <from>'s precompiled header.
function(quorvel_precompile_like target from)
  if(QUORVEL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# quorvel_pch_skip_under_gcc(<source>...): these sources of the current
# directory are compiled without the precompiled header under gcc. A unit
# goes here when gcc 12 reports -Warray-bounds "forming offset ... out of the
# bounds" of a std::string inside char_traits.h for it.
function(quorvel_pch_skip_under_gcc)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
