// Which way frames reach the screen, on every kind of display, without one:
// each display is described by what its window system would answer, and the
// choice is walked step by step as the window walks it.
#include <gtest/gtest.h>

#include <string>

#include "desktop/present_choice.h"

namespace varleto {
namespace {

using Present = Options::Present;

// What a display would answer.
struct Display {
  XAnswer directRendering;  // the X server's word; kUnknown off X11
  bool framebuffer;         // the window has a framebuffer of its own
  bool gpu;                 // an accelerated renderer opens...
  bool softwareGl;          // ...and its GL is a software rasteriser
  bool anyRenderer;         // some renderer opens
};

constexpr XAnswer kDri = XAnswer::kYes, kNoDri = XAnswer::kNo, kOffX11 = XAnswer::kUnknown;
// X11 on a real GPU; Xvfb or a remote display (no direct rendering, GL is
// llvmpipe); Wayland and KMS/DRM (no framebuffer for windows) on a real GPU
// and on llvmpipe; SDL's dummy driver (a framebuffer, no GL).
constexpr Display kX11Gpu{kDri, true, true, false, true};
constexpr Display kXvfb{kNoDri, true, true, true, true};
constexpr Display kX11Unknown{kOffX11, true, true, true, true};
constexpr Display kWaylandGpu{kOffX11, false, true, false, true};
constexpr Display kWaylandLlvmpipe{kOffX11, false, true, true, true};
constexpr Display kNoGl{kOffX11, true, false, false, true};
constexpr Display kNothing{kOffX11, false, false, false, false};

struct Walk {
  PresentStep end;
  std::string asked;  // the questions in order: f framebuffer, g GPU, a any renderer
  bool told;          // the player is told the framebuffer is missing
};

Walk walk(Present asked, const Display& d) {
  PresentAnswers answers;
  Walk w{PresentStep::kGiveUp, "", false};
  auto yes = [](bool b) { return b ? Answer::kYes : Answer::kNo; };
  for (int guard = 0; guard < 10; ++guard) {
    const PresentStep step = nextPresentStep(asked, d.directRendering, answers);
    switch (step) {
      case PresentStep::kAskFramebuffer:
        EXPECT_EQ(answers.framebuffer, Answer::kNotAsked) << "asked twice";
        answers.framebuffer = yes(d.framebuffer);
        w.asked += 'f';
        continue;
      case PresentStep::kAskGpu:
        EXPECT_EQ(answers.gpu, Answer::kNotAsked) << "asked twice";
        answers.gpu = yes(d.gpu);
        if (d.gpu) answers.softwareGl = yes(d.softwareGl);
        w.asked += 'g';
        continue;
      case PresentStep::kAskAnyRenderer:
        EXPECT_EQ(answers.anyRenderer, Answer::kNotAsked) << "asked twice";
        answers.anyRenderer = yes(d.anyRenderer);
        w.asked += 'a';
        continue;
      case PresentStep::kUseFramebuffer:
      case PresentStep::kUseRenderer:
      case PresentStep::kGiveUp:
        w.end = step;
        w.told = framebufferMissed(asked, answers);
        return w;
    }
  }
  ADD_FAILURE() << "the choice never ends";
  return w;
}

constexpr PresentStep kFramebuffer = PresentStep::kUseFramebuffer;
constexpr PresentStep kRenderer = PresentStep::kUseRenderer;
constexpr PresentStep kGiveUp = PresentStep::kGiveUp;

TEST(PresentChoice, TheCheapestWayTheWindowSystemOffers) {
  const struct {
    const char* name;
    Present asked;
    Display display;
    Walk expected;
  } cases[] = {
      {"X11 on a GPU", Present::kAuto, kX11Gpu, {kRenderer, "g", false}},
      // No GL is loaded where the server says GL would be software.
      {"Xvfb", Present::kAuto, kXvfb, {kFramebuffer, "f", false}},
      {"X11 that does not say, llvmpipe", Present::kAuto, kX11Unknown, {kFramebuffer, "gf", false}},
      {"Wayland on a GPU", Present::kAuto, kWaylandGpu, {kRenderer, "g", false}},
      // The window has no framebuffer: the renderer stays, llvmpipe or not.
      {"Wayland or KMS/DRM on llvmpipe",
       Present::kAuto,
       kWaylandLlvmpipe,
       {kRenderer, "gf", false}},
      {"no GL at all", Present::kAuto, kNoGl, {kFramebuffer, "gf", false}},
      {"nothing opens", Present::kAuto, kNothing, {kGiveUp, "gfa", false}},

      {"framebuffer on X11", Present::kFramebuffer, kX11Gpu, {kFramebuffer, "f", false}},
      {"framebuffer on Xvfb", Present::kFramebuffer, kXvfb, {kFramebuffer, "f", false}},
      // Asked for but not there: the renderer, and the player is told.
      {"framebuffer on Wayland", Present::kFramebuffer, kWaylandGpu, {kRenderer, "fg", true}},
      {"framebuffer on Wayland, llvmpipe",
       Present::kFramebuffer,
       kWaylandLlvmpipe,
       {kRenderer, "fg", true}},
      {"framebuffer where nothing opens", Present::kFramebuffer, kNothing, {kGiveUp, "fga", true}},

      {"GPU on X11", Present::kGpu, kX11Gpu, {kRenderer, "g", false}},
      {"GPU on Xvfb: llvmpipe, as asked", Present::kGpu, kXvfb, {kRenderer, "g", false}},
      {"GPU without GL: SDL's own renderer", Present::kGpu, kNoGl, {kRenderer, "ga", false}},
      {"GPU where nothing opens", Present::kGpu, kNothing, {kGiveUp, "ga", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walk(c.asked, c.display);
    EXPECT_EQ(w.end, c.expected.end);
    EXPECT_EQ(w.asked, c.expected.asked);
    EXPECT_EQ(w.told, c.expected.told);
  }
}

}  // namespace
}  // namespace varleto
