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
// from, in binary mode; with neither (started from Explorer or a shortcut),
// standard error appends to log.txt in the data folder. Elsewhere nothing
// changes.
void startPlatform(int* argc, char*** argv);

// Shows a message that stops the program (one line, already written on
// standard error) where a player sees it. On Windows, when the program was
// started with nowhere to write its messages (from Explorer or a shortcut:
// no console to join, no standard error handed over), in a message box too, so
// that a player who double-clicked the game learns why it did not start.
// Elsewhere, and wherever standard error leads somewhere, nothing.
void showFatalMessage(const std::string& text);

// The rasteriser of the game's texts. Never null; *warning says (one line)
// when the texts cannot be drawn as they should.
std::unique_ptr<TextRasterizer> openGameText(std::string* warning);

}  // namespace varleto
