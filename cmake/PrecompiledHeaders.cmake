# Precompiled headers: the standard library, nlohmann-json, spdlog and
# GoogleTest are most of what a unit of ours costs to parse, and most units
# include them. The lists hold outside headers only. As they come before
# every unit, a missing include goes unnoticed; -DQUORVEL_PCH=OFF shows it.
# Targets compiled with the same flags share one precompiled header
# (REUSE_FROM): clang refuses one built with other flags.
#
# Only with clang (the sanitizer tree): code that gcc 12 reads from a
# precompiled header is no longer a system header to its late warnings, so
# its known false -Warray-bounds findings inside libstdc++ (std::string's
# operator+) would fail the -Werror build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(pch_default ON)
else()
  set(pch_default OFF)
endif()
option(QUORVEL_PCH "Precompile the outside headers most units include" ${pch_default})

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
