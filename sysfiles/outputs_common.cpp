// What the outputs of a run do alike on every system: how they are opened
// (by name, then compared by identity, and emptied only when all are
// distinct), the lines that refuse a name or a run, and the closing at the
// end. The system's own calls are in outputs_posix.cpp and
// outputs_win32.cpp (outputs_system.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sysfiles/outputs.h"
#include "sysfiles/outputs_system.h"

namespace varleto {

namespace outputs_system {

std::string isAFolder(const std::string& path) {
  return "cannot write " + path + ": it is a directory, give a file name";
}

std::string fileRefused(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason + "; choose another file";
}

std::string pathRefused(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason + "; choose another path";
}

std::string notAFolder(const std::string& path, const std::string& folder) {
  return "cannot write " + path + ": " + folder + " is not a folder; choose another path";
}

std::string folderMissing(const std::string& path, const std::string& folder,
                          const std::string& reason) {
  return "cannot write " + path + ": folder " + folder + ": " + reason +
         "; create the folder or choose another path";
}

std::string folderRefused(const std::string& path, const std::string& folder,
                          const std::string& reason) {
  return "cannot write " + path + ": folder " + folder + ": " + reason + "; choose another folder";
}

}  // namespace outputs_system

namespace {

using outputs_system::OutputFile;

void giveUpAll(OutputFile* files, const std::string* const* paths, size_t n) {
  for (size_t i = 0; i < n; ++i) outputs_system::giveUp(&files[i], *paths[i]);
}

}  // namespace

bool RunOutputs::open(const RunFileNames& names, std::string* error, FileIdentity standardOutput) {
  namespace sys = outputs_system;
  failure_ = 1;
  recordPath_ = names.record;
  tracePath_ = names.trace == "-" ? std::string() : names.trace;
  // 0: the record, 1: the trace file.
  OutputFile files[2];
  const std::string* paths[2] = {&recordPath_, &tracePath_};
  auto fail = [&](int status) {
    giveUpAll(files, paths, 2);
    failure_ = status;
    return false;
  };
  for (int i = 0; i < 2; ++i) {
    if (!paths[i]->empty() && !sys::openUntruncated(*paths[i], &files[i], error)) return fail(1);
  }
  const bool toStandardOutput = names.trace == "-" || names.stdio;
  if (toStandardOutput && !standardOutput.known) standardOutput = sys::identityOfStandardOutput();
  const FileIdentity replay =
      names.replay.empty() ? FileIdentity{} : sys::identityOfPath(names.replay);
  // The names were checked before; these are the files themselves, so that
  // no spelling, link, /dev/stdout or shell redirection makes two outputs,
  // or an output and the replay, one file.
  const std::string clash =
      clashOf(files[0].id, files[1].id, toStandardOutput, standardOutput, replay, names);
  if (!clash.empty()) {
    *error = clash;
    return fail(2);
  }
  for (int i = 0; i < 2; ++i) {
    if (!paths[i]->empty() && !sys::checkNotBusy(files[i], *paths[i], error)) return fail(1);
  }
  // Every stream is made before any file is emptied, so that a run refused
  // here has emptied nothing, and every one is given up with the others.
  std::FILE* streams[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (paths[i]->empty()) continue;
    streams[i] = sys::streamOf(&files[i], *paths[i], error);
    if (!streams[i]) break;
  }
  bool ok = (paths[0]->empty() || streams[0]) && (paths[1]->empty() || streams[1]);
  for (int i = 0; i < 2 && ok; ++i) {
    if (streams[i]) ok = sys::empty(files[i], *paths[i], error);
  }
  if (!ok) {
    for (std::FILE* f : streams) {
      if (f) std::fclose(f);
    }
    return fail(1);
  }
  record_ = streams[0];
  trace_ = streams[1];
  failure_ = 0;
  return true;
}

RunOutputs::~RunOutputs() {
  if (record_) std::fclose(record_);
  if (trace_) std::fclose(trace_);
}

namespace {

bool closeOutput(std::FILE** f, const std::string& path, const char* what, std::string* error) {
  if (!*f) return true;
  bool ok = std::fflush(*f) == 0 && !std::ferror(*f);
  int saved = errno;
  ok = std::fclose(*f) == 0 && ok;
  if (!ok && saved == 0) saved = errno;
  *f = nullptr;
  if (!ok && error->empty()) {
    *error = std::string("cannot write ") + what + " " + path + ": " +
             std::strerror(saved ? saved : EIO) + "; the file is incomplete";
  }
  return ok;
}

}  // namespace

bool RunOutputs::close(std::string* error) {
  error->clear();
  bool ok = closeOutput(&record_, recordPath_, "the record", error);
  ok = closeOutput(&trace_, tracePath_, "the trace", error) && ok;
  return ok;
}

// The names were checked before; these are the files themselves, so that no
// spelling, link, /dev/stdout or shell redirection makes two outputs, or an
// output and the replay, one file.
std::string RunOutputs::clashOf(const FileIdentity& record, const FileIdentity& trace,
                                bool toStandardOutput, const FileIdentity& standardOutput,
                                const FileIdentity& replay, const RunFileNames& names) const {
  if (oneFile(record, trace))
    return "--record " + recordPath_ + " and --trace " + tracePath_ +
           " are one file; give each its own file";
  if (toStandardOutput && oneFile(record, standardOutput))
    return "--record " + recordPath_ +
           " is also standard output, where the trace goes; give the record its own file";
  if (toStandardOutput && oneFile(trace, standardOutput))
    return "--trace " + tracePath_ +
           " is also standard output, where the trace goes already; give the trace its own "
           "file or drop it";
  if (oneFile(record, replay) || oneFile(trace, replay) ||
      (toStandardOutput && oneFile(standardOutput, replay)))
    return "--replay " + names.replay + " is also an output of this run; write to another file";
  return {};
}

}  // namespace varleto
