// Questions asked of the X server itself, each on a connection of our own
// that lives only for the question: whether it renders directly (before any
// GL library is loaded), and what the window manager has made of a window.
#pragma once

#include <cstdint>

namespace varleto {

enum class XAnswer { kYes, kNo, kUnknown };

// Whether the X server of $DISPLAY offers direct rendering (DRI3 or DRI2).
// Xvfb and most remote displays have neither: GL there would be a software
// rasteriser. Unknown when the server cannot be reached this way.
XAnswer askXServerForDirectRendering();

// Whether the window manager keeps the X window in fullscreen
// (_NET_WM_STATE_FULLSCREEN among the window's states). The window manager
// may change that of its own accord (a key of its own, a menu), and SDL2
// does not follow it. Unknown when the server cannot be asked.
XAnswer askXServerWhetherFullscreen(uint32_t window);

}  // namespace varleto
