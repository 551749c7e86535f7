// Which way frames reach the screen, decided step by step: each step asks
// the window system one question (does the window have a framebuffer of its
// own, does an accelerated renderer open and is its GL a software
// rasteriser, does any renderer open), and the answers so far decide the
// next step. Plain logic, apart from SDL, so that every kind of display can
// be checked without one.
#pragma once

#include <cstdint>

#include "desktop/display_probe.h"
#include "session/cli.h"

namespace varleto {

enum class Answer : uint8_t { kNotAsked, kYes, kNo };

struct PresentAnswers {
  // The window has a framebuffer of its own (SDL_GetWindowSurface works
  // with SDL's framebuffer emulation off). X11 has one; Wayland and the
  // console's KMS/DRM have none.
  Answer framebuffer = Answer::kNotAsked;
  // An accelerated renderer opens; asked together with softwareGl.
  Answer gpu = Answer::kNotAsked;
  // That renderer draws through a GL that is a software rasteriser
  // (llvmpipe, softpipe, swrast).
  Answer softwareGl = Answer::kNotAsked;
  // Some renderer opens, SDL's own software one included.
  Answer anyRenderer = Answer::kNotAsked;
};

enum class PresentStep : uint8_t {
  kAskFramebuffer,
  kAskGpu,
  kAskAnyRenderer,
  kUseFramebuffer,
  kUseRenderer,
  kGiveUp,
};

// The next step, for the way the command line asked for (--present) and,
// on X11, the server's word on direct rendering (kUnknown elsewhere).
// Automatically: the GPU where GL is a real one; the framebuffer where GL
// would be software (on X11 known before any GL is loaded), but only where
// the window has one, else the renderer all the same. Forced framebuffer:
// the renderer where the window has none. Forced GPU: a renderer or nothing.
PresentStep nextPresentStep(Options::Present asked, XAnswer directRendering,
                            const PresentAnswers& answers);

// Whether the player is told that the framebuffer asked for is not there
// and the renderer shows the frames instead.
bool framebufferMissed(Options::Present asked, const PresentAnswers& answers);

}  // namespace varleto
