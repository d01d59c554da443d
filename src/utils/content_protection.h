#pragma once
// The mark a window carries when our own captures must leave it out: the
// framework sets it on its protected windows, the X11 captures read it.

namespace zembro_lib::utils {

// A CARDINAL window property; 1 means protected.
inline constexpr char content_protected_atom[] = "_QUORVEL_CONTENT_PROTECTED";

}  // namespace zembro_lib::utils
