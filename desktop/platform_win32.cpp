// Windows: the program is built for the GUI subsystem (no console window
// of its own opens when it is started from the desktop), so the standard
// streams are set up here: a stream the starting program handed over (a
// pipe, a file, NUL) is kept; a missing one is taken from the console of
// the program that started this one (AttachConsole), when there is one.
// Where there is neither (started from Explorer or a shortcut), a message
// that stops the game is shown in a message box. Every stream is binary, so a trace is the same
// bytes as on Linux. The arguments come from the wide command line, as UTF-8; the texts from the
// built-in glyphs (no FreeType or fontconfig here), the same pixels as the
// Linux build's FreeType makes of the same face.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/platform.h"
#include "frame/glyphs.h"
#include "session/win32_text.h"

namespace varleto {

namespace {

bool missing(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) == FILE_TYPE_UNKNOWN;
}

// The console's code page before this program set UTF-8; put back at exit,
// as the console belongs to the shell that started the program.
UINT& consoleCodePage() {
  static UINT page = 0;
  return page;
}

void restoreConsoleCodePage() {
  if (consoleCodePage() != 0) ::SetConsoleOutputCP(consoleCodePage());
}

void attachStreams() {
  const bool in = missing(STD_INPUT_HANDLE), out = missing(STD_OUTPUT_HANDLE),
             err = missing(STD_ERROR_HANDLE);
  if ((in || out || err) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Messages are UTF-8 (paths may be in any script).
    consoleCodePage() = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    std::atexit(restoreConsoleCodePage);
    auto reopen = [](const char* device, const char* mode, std::FILE* stream, DWORD which) {
      if (std::freopen(device, mode, stream)) {
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
      }
    };
    if (in) reopen("CONIN$", "r", stdin, STD_INPUT_HANDLE);
    if (out) reopen("CONOUT$", "w", stdout, STD_OUTPUT_HANDLE);
    if (err) reopen("CONOUT$", "w", stderr, STD_ERROR_HANDLE);
  }
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    const int fd = ::_fileno(stream);
    if (fd >= 0) ::_setmode(fd, _O_BINARY);
  }
  // Messages leave at once, as on Linux (standard error is unbuffered).
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

void startPlatform(int* argc, char*** argv) {
  attachStreams();
  // The arguments as UTF-8, for as long as the program runs.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return;
  texts.clear();
  for (int i = 0; i < n; ++i) texts.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *argc = n;
  *argv = pointers.data();
}

void showFatalMessage(const std::string& text) {
  // Standard error is still missing only when no console could be joined.
  if (text.empty() || !missing(STD_ERROR_HANDLE)) return;
  ::MessageBoxW(nullptr, widen(text).c_str(), L"Varleto", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::unique_ptr<TextRasterizer> openGameText(std::string* warning) {
  auto text = std::make_unique<AtlasText>();
  if (!text->ok() && warning) {
    *warning = "the built-in glyphs cannot be read: texts will not be drawn; rebuild";
  }
  return text;
}

}  // namespace varleto
