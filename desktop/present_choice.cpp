// Which way frames reach the screen.
#include "desktop/present_choice.h"

namespace varleto {

namespace {

using Present = Options::Present;

// After the framebuffer or the GPU has been ruled out: any renderer that
// opens, the accelerated one first.
PresentStep someRenderer(const PresentAnswers& a) {
  if (a.gpu == Answer::kNotAsked) return PresentStep::kAskGpu;
  if (a.gpu == Answer::kYes) return PresentStep::kUseRenderer;
  if (a.anyRenderer == Answer::kNotAsked) return PresentStep::kAskAnyRenderer;
  return a.anyRenderer == Answer::kYes ? PresentStep::kUseRenderer : PresentStep::kGiveUp;
}

}  // namespace

PresentStep nextPresentStep(Present asked, XAnswer directRendering, const PresentAnswers& a) {
  if (asked == Present::kGpu) return someRenderer(a);
  const bool framebufferFirst = asked == Present::kFramebuffer || directRendering == XAnswer::kNo;
  if (!framebufferFirst) {
    // The GPU first: kept where its GL is a real one.
    if (a.gpu == Answer::kNotAsked) return PresentStep::kAskGpu;
    if (a.gpu == Answer::kYes && a.softwareGl != Answer::kYes) return PresentStep::kUseRenderer;
  }
  // The framebuffer, where the window has one.
  if (a.framebuffer == Answer::kNotAsked) return PresentStep::kAskFramebuffer;
  if (a.framebuffer == Answer::kYes) return PresentStep::kUseFramebuffer;
  return someRenderer(a);
}

bool framebufferMissed(Present asked, const PresentAnswers& answers) {
  return asked == Present::kFramebuffer && answers.framebuffer == Answer::kNo;
}

}  // namespace varleto
