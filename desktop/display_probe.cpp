// The X server's answers, through xcb.
#include "desktop/display_probe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace varleto {

namespace {

// A connection to $DISPLAY for one question; null when there is none.
xcb_connection_t* connect() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}

}  // namespace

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

XAnswer askXServerWhetherFullscreen(uint32_t window) {
  xcb_connection_t* c = connect();
  if (!c) return XAnswer::kUnknown;
  auto atom = [c](const char* name) {
    return xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name);
  };
  xcb_intern_atom_cookie_t cookies[2] = {atom("_NET_WM_STATE"), atom("_NET_WM_STATE_FULLSCREEN")};
  xcb_atom_t atoms[2] = {XCB_ATOM_NONE, XCB_ATOM_NONE};
  for (int i = 0; i < 2; ++i) {
    if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
      atoms[i] = reply->atom;
      std::free(reply);
    }
  }
  XAnswer answer = XAnswer::kUnknown;
  if (atoms[0] == XCB_ATOM_NONE) {
    answer = XAnswer::kNo;  // no window manager ever named a state
  } else if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
                 c, xcb_get_property(c, 0, window, atoms[0], XCB_ATOM_ATOM, 0, 64), nullptr)) {
    answer = XAnswer::kNo;
    if (reply->format == 32 && atoms[1] != XCB_ATOM_NONE) {
      const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
      for (int i = 0; i < n; ++i) {
        if (states[i] == atoms[1]) answer = XAnswer::kYes;
      }
    }
    std::free(reply);
  }
  xcb_disconnect(c);
  return answer;
}

}  // namespace varleto
