#pragma once
// A connection of a test's or benchmark's own to the X server. The server is
// always there (without one there is nothing to test or measure), so a
// failure to connect ends the run with the reason.

#include <memory>
#include <stdexcept>

#include "platform/x11/connection.h"

namespace test_support {

inline std::unique_ptr<zembro_lib::platform::x11::Connection> open_x_connection() {
  auto opened = zembro_lib::platform::x11::Connection::open();
  if (!opened) throw std::runtime_error(opened.error());
  return std::move(opened).value();
}

}  // namespace test_support
