// PNG in (SDL_image): decoding the embedded pictures into the catalogue.
// Screenshots are written by the session's plain encoder, declared in
// session/screenshot.h, which this header brings along.
#pragma once

#include <string>

#include "frame/catalogue.h"
#include "frame/surface.h"
#include "session/screenshot.h"

namespace varleto {

// Decodes every embedded picture. A picture that is missing or cannot be
// decoded becomes an empty one of the catalogue's size filled white (so it
// draws nothing) and *warning names it.
Catalogue loadCatalogue(std::string* warning);

}  // namespace varleto
