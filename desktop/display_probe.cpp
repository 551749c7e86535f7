// The X server's answers, through xcb.
#include "desktop/display_probe.h"

#include <poll.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varleto {

namespace {

// A connection to $DISPLAY for one question; null when there is none.
xcb_connection_t* connect() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even when the connection failed, so the error flag decides, and
  // the failed object still has to be released.
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}

}  // namespace

// Both questions are sent before either reply is awaited, which costs one round trip instead of
// two. Either extension is enough for kYes, but a missing reply makes the answer kUnknown whatever
// the other said.
XAnswer askXServerForDirectRendering() {
  xcb_connection_t* c = connect();
  if (!c) return XAnswer::kUnknown;
  xcb_query_extension_cookie_t cookies[2] = {xcb_query_extension(c, 4, "DRI3"),
                                             xcb_query_extension(c, 4, "DRI2")};
  XAnswer answer = XAnswer::kNo;
  for (xcb_query_extension_cookie_t cookie : cookies) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c, cookie, nullptr);
    if (!reply) {
      answer = XAnswer::kUnknown;
    } else {
      if (reply->present && answer != XAnswer::kUnknown) answer = XAnswer::kYes;
      std::free(reply);
    }
  }
  xcb_disconnect(c);
  return answer;
}

namespace {

xcb_connection_t* xcb(void* c) {
  return static_cast<xcb_connection_t*>(c);
}

}  // namespace

XWindowState::~XWindowState() {
  if (connection_) xcb_disconnect(xcb(connection_));
}

bool XWindowState::open(uint32_t window) {
  xcb_connection_t* c = connect();
  if (!c) return false;
  connection_ = c;
  window_ = window;
  if (const xcb_setup_t* setup = xcb_get_setup(c)) {
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (screen.rem) root_ = screen.data->root;
  }
  // Atoms a window manager names; ones nobody named yet are none.
  const char* names[3] = {"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_SUPPORTING_WM_CHECK"};
  xcb_intern_atom_cookie_t cookies[3];
  for (int i = 0; i < 3; ++i)
    cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i])), names[i]);
  for (int i = 0; i < 3; ++i) {
    if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
      atoms_[i] = reply->atom;
      std::free(reply);
    }
  }
  // The window's property changes wake waitForFullscreen.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // An event mask belongs to one client, so this leaves what other connections selected on the
  // window untouched.
  xcb_change_window_attributes(c, window_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  return true;
}

// The state property is a list of atoms, read up to 64 long. A window without it yields a reply of
// format 0 and so kNo; kUnknown is kept for a lost connection, a missing atom or no reply.
XAnswer XWindowState::fullscreen() {
  xcb_connection_t* c = xcb(connection_);
  if (!c || xcb_connection_has_error(c) || atoms_[0] == XCB_ATOM_NONE) return XAnswer::kUnknown;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window_, atoms_[0], XCB_ATOM_ATOM, 0, 64), nullptr);
  if (!reply) return XAnswer::kUnknown;
  XAnswer answer = XAnswer::kNo;
  if (reply->format == 32 && atoms_[1] != XCB_ATOM_NONE) {
    const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes are three atoms.
    const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < n; ++i) {
      if (states[i] == atoms_[1]) answer = XAnswer::kYes;
    }
  }
  std::free(reply);
  return answer;
}

// A window manager names its own window on the root window
// (_NET_SUPPORTING_WM_CHECK); a bare X server has no such property.
bool XWindowState::windowManagerRuns() {
  xcb_connection_t* c = xcb(connection_);
  if (!c || !root_ || atoms_[2] == XCB_ATOM_NONE) return false;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root_, atoms_[2], XCB_ATOM_WINDOW, 0, 1), nullptr);
  if (!reply) return false;
  const bool named = reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
  std::free(reply);
  return named;
}

// Without a window manager nothing would be expected to update the property and the whole wait
// would be spent, so it returns at once. The caller gets no result: the wait ends alike on the
// wanted state, an unknown one, a poll error or the time limit.
void XWindowState::waitForFullscreen(bool wanted, int ms) {
  xcb_connection_t* c = xcb(connection_);
  if (!c || !windowManagerRuns()) return;
  const XAnswer want = wanted ? XAnswer::kYes : XAnswer::kNo;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const XAnswer got = fullscreen();
    if (got == want || got == XAnswer::kUnknown) return;
    // Events that came in with the answer: look again before sleeping.
    bool had = false;
    // Reading the property reply may already have pulled events off the socket into xcb's queue,
    // where poll cannot see them; sleeping then would miss a change that has arrived.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      std::free(e);
      had = true;
    }
    if (had) continue;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 10.9 s to 12.1 s is 2000 - 800 = 1200 ms.
    const long spent =
        long(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= ms) return;
    // Only the rest of the time is slept, 380 ms of 500 after 120; a signal just starts another
    // round.
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (::poll(&fd, 1, int(ms - spent)) < 0 && errno != EINTR) return;
  }
}

}  // namespace varleto
