// What the desktop program does differently on each operating system, as
// it starts: the arguments and the standard streams, and the rasteriser of
// the game's texts. platform_posix.cpp (Linux: fontconfig and SDL_ttf) and
// platform_win32.cpp (Windows: the built-in glyphs).
#pragma once

#include <memory>
#include <string>

#include "frame/devices.h"

namespace varleto {

// Called first in main. On Windows: the arguments as UTF-8 from the wide
// command line (*argv replaced; it lives until the program ends), and the
// standard streams that of the console or pipe the program was started
// from, in binary mode. Elsewhere nothing changes.
void startPlatform(int* argc, char*** argv);

// The rasteriser of the game's texts. Never null; *warning says (one line)
// when the texts cannot be drawn as they should.
std::unique_ptr<TextRasterizer> openGameText(std::string* warning);

}  // namespace varleto
