// What RunOutputs asks of each system (outputs_posix.cpp,
// outputs_win32.cpp): opening an output without truncating it, its
// identity, whether another program holds it, emptying it, a C stream over
// it, giving it up; and the lines checkWritable says on every system alike
// (outputs_common.cpp). Not for use outside sysfiles/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sysfiles/outputs.h"

namespace varleto::outputs_system {

// An output opened for writing, not yet truncated.
struct OutputFile {
  // The system's handle (a file descriptor, or a HANDLE); -1: none. Owned
  // until a stream takes it over (streamed), then still used to empty it.
  intptr_t handle = -1;
  bool streamed = false;
  bool created = false;  // this run made the file: removed again if given up
  bool disk = false;     // a regular file on disk: emptied before the run writes
  uint32_t busy = 0;     // held open by another program: the system's error, and no handle
  FileIdentity id;
};

// Opens path for writing, creating it when missing, truncating nothing.
// False with *error set when it cannot be opened (a file another program
// holds is opened as busy instead, where the system tells so).
bool openUntruncated(const std::string& path, OutputFile* out, std::string* error);

// False with *error set when another program holds the file.
bool checkNotBusy(const OutputFile& file, const std::string& path, std::string* error);

// Empties a file that was there before (one on disk, not made by this
// run; devices and pipes are left as they are).
bool empty(const OutputFile& file, const std::string& path, std::string* error);

// A buffered C stream in binary mode over the handle, which it then owns
// (file->streamed); null with *error set when none can be made, the handle
// still file's own.
std::FILE* streamOf(OutputFile* file, const std::string& path, std::string* error);

// Closes what file still owns and removes it again if this run made it
// (after its stream is closed).
void giveUp(OutputFile* file, const std::string& path);

// The identity of what path names now (unknown when nothing is there), and
// of the program's standard output.
FileIdentity identityOfPath(const std::string& path);
FileIdentity identityOfStandardOutput();

// The lines checkWritable says, the same on every system. reason is the
// system's word for the failure.
std::string isAFolder(const std::string& path);
std::string fileRefused(const std::string& path, const std::string& reason);
std::string pathRefused(const std::string& path, const std::string& reason);
std::string notAFolder(const std::string& path, const std::string& folder);
// The folder a new file would go in cannot be used: missing (the user's
// mistake: make it), or refused by the system.
std::string folderMissing(const std::string& path, const std::string& folder,
                          const std::string& reason);
std::string folderRefused(const std::string& path, const std::string& folder,
                          const std::string& reason);

}  // namespace varleto::outputs_system
