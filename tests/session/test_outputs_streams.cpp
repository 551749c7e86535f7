// A run whose outputs cannot all get their C stream does not start, and
// leaves every file as it was: none created, none emptied. The C library
// gives no stream only when it runs out of memory, so this program's own
// fdopen stands in front of the C library's and fails the call a case asks
// it to; every other call goes through untouched.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sysfiles/outputs.h"
#include "tests/support/scratch.h"

namespace {
// Which call of fdopen from now on fails (1: the next); 0: none.
int failingFdopen = 0;
}  // namespace

extern "C" std::FILE* fdopen(int fd, const char* mode) {
  using Real = std::FILE* (*)(int, const char*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdopen"));
  if (failingFdopen > 0 && --failingFdopen == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(fd, mode);
}

namespace varleto::testing {
namespace {

TEST(Outputs, AStreamThatFailsLeavesEveryFileAsItWas) {
  struct Case {
    const char* what;
    int failing;       // which output's stream fails: 1 the record's, 2 the trace's
    bool recordThere;  // the record is a file there before the run
    bool traceThere;
  } cases[] = {
      {"the trace's, after the record's, both new", 2, false, false},
      {"the trace's, after the record's, both there", 2, true, true},
      {"the trace's, the record there", 2, true, false},
      {"the record's, the trace there", 1, false, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string record = dir / "game.rep", trace = dir / "game.jsonl";
    if (c.recordThere) writeAll(record, "kept record\n");
    if (c.traceThere) writeAll(trace, "kept trace\n");
    RunOutputs outputs;
    std::string error;
    failingFdopen = c.failing;
    const bool opened = outputs.open({record, trace, false, ""}, &error);
    failingFdopen = 0;
    EXPECT_FALSE(opened) << c.what;
    EXPECT_EQ(outputs.failure(), 1) << c.what;
    EXPECT_NE(error.find("cannot write " + (c.failing == 1 ? record : trace)), std::string::npos)
        << c.what << ": " << error;
    EXPECT_EQ(std::filesystem::exists(record), c.recordThere) << c.what;
    EXPECT_EQ(std::filesystem::exists(trace), c.traceThere) << c.what;
    if (c.recordThere) {
      EXPECT_EQ(readAll(record), "kept record\n") << c.what;
    }
    if (c.traceThere) {
      EXPECT_EQ(readAll(trace), "kept trace\n") << c.what;
    }
  }
}

}  // namespace
}  // namespace varleto::testing
