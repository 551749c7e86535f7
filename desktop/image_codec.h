// PNG in and out (SDL_image): decoding the embedded pictures into the
// catalogue, and writing a frame as a screenshot.
#pragma once

#include <string>

#include "frame/catalogue.h"
#include "frame/surface.h"

namespace varleto {

// Decodes every embedded picture. A picture that is missing or cannot be
// decoded becomes an empty one of the catalogue's size filled white (so it
// draws nothing) and *warning names it.
Catalogue loadCatalogue(std::string* warning);

// Writes the surface as an 800 x 600 24-bit RGB PNG. False, with *error set
// to one line, when the file cannot be written completely.
bool saveScreenshot(const Surface& surface, const std::string& path, std::string* error);

}  // namespace varleto
