// Windows: the program is built for the GUI subsystem (no console window
// of its own opens when it is started from the desktop), so the standard
// streams are set up here: a stream the starting program handed over (a
// pipe, a file, NUL) is kept; a missing one is taken from the console of
// the program that started this one (AttachConsole), when there is one.
// Where there is neither (started from Explorer or a shortcut), standard
// error goes to log.txt in the data folder (%APPDATA%\Varleto), so that
// what the game says on its way (no sound device, a record it cannot read)
// is kept where a player can look, and a message that stops the game is
// also shown in a message box. Every stream is binary, so a trace is the same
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
#include "sysfiles/record_file.h"
#include "sysfiles/record_folder.h"
#include "sysfiles/win32_text.h"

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

// Whether standard error is the log in the data folder (no console).
bool& errorsInLog() {
  static bool inLog = false;
  return inLog;
}

// The log's path, for the program's whole run.
std::wstring& logPath() {
  static std::wstring path;
  return path;
}

// A log this run wrote nothing into, and had not before, is removed (the
// log is open with FILE_SHARE_DELETE: it goes when the program ends).
void removeEmptyLog() {
  std::fflush(stderr);
  WIN32_FILE_ATTRIBUTE_DATA about{};
  if (::GetFileAttributesExW(logPath().c_str(), GetFileExInfoStandard, &about) &&
      about.nFileSizeHigh == 0 && about.nFileSizeLow == 0) {
    ::DeleteFileW(logPath().c_str());
  }
}

// Standard error into log.txt in the data folder, which a log past 64 KiB
// starts again. Nothing when there is no data folder or it cannot be made.
void errorsToLog() {
  std::string folder = defaultDataFolder();
  if (folder.empty() || record_folder::makeFolders(folder.data(), folder.size()) != 0) return;
  logPath() = widen(fileIn(folder, "log.txt"));
  WIN32_FILE_ATTRIBUTE_DATA about{};
  const bool large = ::GetFileAttributesExW(logPath().c_str(), GetFileExInfoStandard, &about) &&
                     (about.nFileSizeHigh != 0 || about.nFileSizeLow > 64 * 1024);
  HANDLE h = ::CreateFileW(logPath().c_str(), FILE_APPEND_DATA | (large ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           large ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  std::FILE* log = fd >= 0 ? ::_fdopen(fd, "ab") : nullptr;
  if (!log) {
    if (fd >= 0) {
      ::_close(fd);
    } else {
      ::CloseHandle(h);
    }
    return;
  }
  // A program without a console has no standard error stream to reopen
  // (freopen refuses it): the stream itself takes the log's place, as
  // msvcrt's FILE allows.
  *stderr = *log;
  ::SetStdHandle(STD_ERROR_HANDLE, h);
  errorsInLog() = true;
  std::atexit(removeEmptyLog);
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
  if (missing(STD_ERROR_HANDLE)) errorsToLog();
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
  // Standard error is the log, or still missing, only when no console could
  // be joined.
  if (text.empty() || !(errorsInLog() || missing(STD_ERROR_HANDLE))) return;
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
