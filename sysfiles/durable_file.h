// Writing a whole file so that it is either all there or not changed at
// all, even when the machine stops halfway: the bytes go to a temporary file
// beside it, which is flushed to the disk, renamed over the file, and the
// folder's entry flushed too. Screenshots and the kept record are written
// this way.
#pragma once

#include <cstddef>

namespace varleto {

// Writes size bytes to path through a temporary file beside it (path with
// ".new-", the process id and a number), always one this call creates anew:
// a name planted there beforehand, a link above all, is never followed. A
// symbolic link at path itself is written through: the file it names is
// replaced. A path that already names something other than a regular file
// (a terminal, /dev/null, a FIFO) is written directly instead: there is
// nothing to replace there. So is a writable file in a folder that takes no
// new file (checkWritable in sysfiles/outputs.h lets both through). A folder
// that cannot be opened to flush it after the rename is no failure. False
// with *why set to the errno of the first failure; no temporary file is left
// behind. Allocates nothing.
bool writeFileDurably(const char* path, const void* data, size_t size, int* why);

}  // namespace varleto
