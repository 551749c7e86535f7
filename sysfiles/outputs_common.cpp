// What the outputs of a run do alike on every system: the closing of the
// files at the end and the line that refuses two outputs that are one file. What
// a writable name is, and when two names are one file, is each system's
// own (outputs.cpp, outputs_win32.cpp).
#include <cerrno>
#include <cstring>

#include "sysfiles/outputs.h"

namespace varleto {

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
