// The files a run writes, checked and opened in one place. Before anything
// runs, every name is checked (a writable file or a new name in a writable
// folder, no two outputs and no output and the replay naming one file).
// Then the record and the trace file are opened without truncating, compared
// by identity with each other, with standard output where the trace goes
// there and with the replay being read, and only when all are distinct are
// they truncated: a refused run leaves every file as it was and creates none.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace varleto {

// Whether path names a file the run can write: not a directory, and either
// a writable file or a new name in a writable folder. Nothing is created.
// When the name is right but the system refuses it (permissions, a read-only
// disk) *refused is set: a failure of the run, not of the command line.
bool checkWritable(const std::string& path, std::string* error, bool* refused = nullptr);

// Whether two paths name one file, by any spelling or link of it (for names
// not there yet, the same folder and last name, compared as the system
// compares names).
bool sameFile(const std::string& a, const std::string& b);

// What a file is, to tell whether two open files are one.
#ifdef _WIN32
// On Windows (outputs_win32.cpp): the volume's serial number and the file's
// identifier on it (128 bits: ReFS needs them all; NTFS's 64-bit index is
// the low half), and whether it is a character device (NUL, a console),
// where writes do not mix.
struct FileIdentity {
  bool known = false;
  uint32_t device = 0;
  uint64_t inode = 0;
  uint64_t inodeHigh = 0;
  bool character = false;
};
#else
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
};
#endif

// The identity of an open file (fstat); unknown when it cannot be asked.
FileIdentity identifyOpenFile(int fd);

// Whether two files are one: the same device and inode, unless either is a
// character device (a terminal, /dev/null), where writes do not mix.
bool oneFile(const FileIdentity& a, const FileIdentity& b);

// Whether the write that just failed with errno why failed because its
// reader went away (a pipe closed early, as `| head` closes it): EPIPE, or
// on Windows the pipe's own errors. On Linux such a write ends the program
// by SIGPIPE before it gets here, unless the signal is ignored.
bool readerGone(int why);
// The exit status of a run whose reader went away: what a shell shows for a
// program ended by SIGPIPE on Linux, so that both systems end alike.
constexpr int kReaderGoneStatus = 128 + 13;

// The files a run writes and reads, as its command line names them.
struct RunFileNames {
  std::string record;  // empty: no record
  std::string trace;   // empty: no trace; "-": standard output
  bool stdio = false;  // the lock-step output goes to standard output
  std::string replay;  // empty: no replay
};

class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  ~RunOutputs();

  // Opens the record and trace files names gives, as described above.
  // standardOutput is what the program's standard output is (the caller
  // knows best: under Node the real one is Node's); unknown asks fstat. On
  // failure *error is one line and failure() the exit status: 1 when the
  // system refused a file, 2 when two outputs (or an output and the replay)
  // turn out to be one file.
  bool open(const RunFileNames& names, std::string* error, FileIdentity standardOutput = {});
  int failure() const { return failure_; }
  std::FILE* record() const { return record_; }
  std::FILE* trace() const { return trace_; }
  // Flushes and closes both; false with *error naming the first failure.
  bool close(std::string* error);

 private:
  // The line that refuses a run whose record, trace, standard output (when
  // the trace goes there) or replay are one file; empty when all differ.
  std::string clashOf(const FileIdentity& record, const FileIdentity& trace, bool toStandardOutput,
                      const FileIdentity& standardOutput, const FileIdentity& replay,
                      const RunFileNames& names) const;

  std::FILE* record_ = nullptr;
  std::FILE* trace_ = nullptr;
  std::string recordPath_;
  std::string tracePath_;
  int failure_ = 0;
};

}  // namespace varleto
