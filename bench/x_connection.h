#pragma once
// A connection of a benchmark's own to the X server; without one there is
// nothing to measure, so the failure is thrown with the reason.

#include <memory>
#include <stdexcept>

#include "platform/x11/connection.h"

inline std::unique_ptr<zembro_lib::platform::x11::Connection> open_x_connection() {
  auto opened = zembro_lib::platform::x11::Connection::open();
  if (!opened) throw std::runtime_error(opened.error());
  return std::move(opened).value();
}
