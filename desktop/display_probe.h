// Questions asked of the X server itself, on connections of our own: whether
// it renders directly (before any GL library is loaded, on a connection that
// lives only for the question), and what the window manager has made of the
// game's window (on one connection kept while the window lives).
#pragma once

#include <cstdint>

namespace varleto {

enum class XAnswer { kYes, kNo, kUnknown };

// Whether the X server of $DISPLAY offers direct rendering (DRI3 or DRI2).
// Xvfb and most remote displays have neither: GL there would be a software
// rasteriser. Unknown when the server cannot be reached this way.
XAnswer askXServerForDirectRendering();

// The window manager's view of one X window, asked over a connection of our
// own that stays open while the window lives.
class XWindowState {
 public:
  XWindowState() = default;
  XWindowState(const XWindowState&) = delete;
  XWindowState& operator=(const XWindowState&) = delete;
  ~XWindowState();

  // Connects to $DISPLAY for the window and listens to its property
  // changes. False when there is no X server to ask.
  bool open(uint32_t window);
  // Whether the window manager keeps the window in fullscreen
  // (_NET_WM_STATE_FULLSCREEN among the window's states). The window manager
  // may change that of its own accord (a key of its own, a menu), and SDL2
  // does not follow it. Unknown when the server cannot be asked.
  XAnswer fullscreen();
  // Waits until the window manager has put the window in the fullscreen
  // state wanted, or ms milliseconds have passed, sleeping until the
  // window's properties change. Returns at once where no window manager
  // runs (a bare X server: nobody will answer).
  void waitForFullscreen(bool wanted, int ms);

 private:
  bool windowManagerRuns();
  void* connection_ = nullptr;  // xcb_connection_t, not named here
  uint32_t window_ = 0;
  uint32_t root_ = 0;
  uint32_t atoms_[3] = {0, 0, 0};  // _NET_WM_STATE, ..._FULLSCREEN, _NET_SUPPORTING_WM_CHECK
};

}  // namespace varleto
