// What a filmed run asks of the system it runs on: the cores it may use and
// whether its progress line goes to a terminal (POSIX in host_posix.cpp,
// Windows in host_win32.cpp).
#pragma once

namespace varleto {

// The processors this process may run on (its affinity), at least 1.
int coresAllowed();

// True when standard error is a terminal (a Windows console), where a line
// is redrawn in place after a carriage return.
bool errorsOnTerminal();

}  // namespace varleto
