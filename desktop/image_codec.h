// PNG in (SDL_image): decoding the embedded pictures into the catalogue.
// Screenshots are written by the session's plain encoder
// (session/screenshot.h).
#pragma once

#include <string>

#include "frame/catalogue.h"
#include "frame/surface.h"

namespace varleto {

// Decodes every embedded picture. A picture that is missing or cannot be
// decoded becomes an empty one of the catalogue's size filled white (so it
// draws nothing) and *warning names it.
Catalogue loadCatalogue(std::string* warning);

}  // namespace varleto
