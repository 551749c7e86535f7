// What a filmed run asks of the system it runs on: the cores it may use and
// whether its progress line goes to a terminal (POSIX in host_posix.cpp,
// Windows in host_win32.cpp).
#pragma once

namespace varleto {

// The processors this process may run on (its affinity), at least 1.
int coresAllowed();

// True when standard error is a terminal that takes a line redrawn in
// place (a carriage return, and the escape that clears the rest of the
// line; a Windows console is switched to take it).
bool errorsOnTerminal();

}  // namespace varleto
