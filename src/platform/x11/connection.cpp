#include "platform/x11/connection.h"

#include <cstdlib>
#include <stdexcept>

namespace zembro_lib::platform::x11 {

Connection::Connection() {
  int screen_number = 0;
  connection_ = xcb_connect(nullptr, &screen_number);
  if (!connection_ || xcb_connection_has_error(connection_)) {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    throw std::runtime_error("cannot connect to the X server");
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

Connection::~Connection() {
  if (connection_) xcb_disconnect(connection_);
}

xcb_atom_t Connection::atom(std::string_view name) const {
  auto r = reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace zembro_lib::platform::x11
