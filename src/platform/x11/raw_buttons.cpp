#include "platform/x11/raw_buttons.h"

#include <xcb/xinput.h>

#include "platform/x11/connection.h"

namespace zembro_lib::platform::x11 {

utils::Result<std::uint8_t> select_raw_buttons(const Connection& c, RawButtonEvents which) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
  if (!ext || !ext->present) return utils::Error{"the X server has no XInput extension"};
  auto version =
      reply(xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 2), nullptr));
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
    return utils::Error{"the X server has no XInput 2.2"};

  std::uint32_t bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
  if (which == RawButtonEvents::presses_and_releases) bits |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, bits};
  auto error =
      reply(xcb_request_check(c.get(), xcb_input_xi_select_events_checked(c.get(), c.root(), 1, &mask.head)));
  if (error) return utils::Error{"the X server refused raw input events"};
  return std::uint8_t{ext->major_opcode};
}

std::optional<RawButton> raw_button(const xcb_generic_event_t& event, std::uint8_t opcode) {
  if ((event.response_type & 0x7f) != XCB_GE_GENERIC) return std::nullopt;
  const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
  if (ge.extension != opcode) return std::nullopt;
  if (ge.event_type != XCB_INPUT_RAW_BUTTON_PRESS && ge.event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
    return std::nullopt;
  const auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
  return RawButton{raw.detail, ge.event_type == XCB_INPUT_RAW_BUTTON_PRESS};
}

}  // namespace zembro_lib::platform::x11
