// PNG in: decoding the embedded pictures into the catalogue, with the
// decoder every build shares (frame/png.h). Screenshots are written by the
// session (session/screenshot.h).
#pragma once

#include <string>

#include "frame/catalogue.h"
#include "frame/surface.h"

namespace varleto {

// Decodes every embedded picture. A picture that is missing or cannot be
// decoded becomes one of the catalogue's size that draws nothing (see
// blankPicture) and *warning names it.
Catalogue loadCatalogue(std::string* warning);

}  // namespace varleto
