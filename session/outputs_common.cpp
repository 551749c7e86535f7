// What the outputs of a run do alike on every system: the check of their
// names before anything runs and the closing of the files at the end. What
// a writable name is, and when two names are one file, is each system's
// own (outputs.cpp, outputs_win32.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "session/outputs.h"

namespace varleto {

CommandLine checkOutputNames(const Options& options, std::string* error) {
  struct Output {
    const char* what;
    const std::string* path;
  };
  std::vector<Output> outputs;
  if (!options.recordPath.empty()) outputs.push_back({"--record", &options.recordPath});
  if (!options.tracePath.empty() && options.tracePath != "-")
    outputs.push_back({"--trace", &options.tracePath});
  for (const ScreenshotRequest& s : options.screenshots)
    outputs.push_back({"--screenshot", &s.path});
  for (size_t i = 0; i < outputs.size(); ++i) {
    bool refused = false;
    if (!checkWritable(*outputs[i].path, error, &refused)) {
      return refused ? CommandLine::kCannotWrite : CommandLine::kError;
    }
    for (size_t j = 0; j < i; ++j) {
      bool bothScreenshots = std::strcmp(outputs[i].what, "--screenshot") == 0 &&
                             std::strcmp(outputs[j].what, "--screenshot") == 0;
      if (!bothScreenshots && sameFile(*outputs[i].path, *outputs[j].path)) {
        *error = std::string(outputs[j].what) + " and " + outputs[i].what + " both write " +
                 *outputs[i].path + "; give each its own file";
        return CommandLine::kError;
      }
    }
  }
  for (const Output& out : outputs) {
    if (!options.replayPath.empty() && sameFile(options.replayPath, *out.path)) {
      *error = std::string(out.what) + " " + *out.path +
               " would overwrite the replay being played; write to another file";
      return CommandLine::kError;
    }
  }
  return CommandLine::kRun;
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
                                const FileIdentity& replay, const Options& options) const {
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
    return "--replay " + options.replayPath +
           " is also an output of this run; write to another file";
  return {};
}

}  // namespace varleto
