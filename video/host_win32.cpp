#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "video/host.h"

namespace varleto {

int coresAllowed() {
  // The processors of the process's group (a process starts in one group
  // of at most 64).
  DWORD_PTR mine = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &mine, &system) && mine != 0)
    return std::popcount(static_cast<unsigned long long>(mine));
  return std::max(int(std::thread::hardware_concurrency()), 1);
}

bool errorsOnTerminal() {
  // A console has a mode; a file or a pipe has none.
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != nullptr && err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode);
}

}  // namespace varleto
