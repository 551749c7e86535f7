// The program when things go wrong around it: replay files that cannot be
// read or end early, outputs that cannot be written or fill the disk, no
// display, no font, a sound device that dies while the game runs. Each case
// checks what the player sees: the exit status and one clear line on
// standard error, and that nothing else breaks.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/sdl_devices.h"
#include "formats/replay.h"
#include "frame/catalogue.h"
#include "frame/png.h"
#include "frame/surface.h"
#include "session/headless_devices.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

size_t countLines(const std::string& s) {
  return size_t(std::count(s.begin(), s.end(), '\n'));
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Whether the file is a whole PNG of an 800 x 600 RGB picture (colour type 2
// in its header).
bool isScreenshotPng(const std::string& bytes) {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  return bytes.size() > 25 && bytes[25] == 2 &&
         png::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h,
                     &pixels) &&
         w == 800 && h == 600;
}

long peakRssKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// --- replays ------------------------------------------------------------------

// A replay made up while it is read: the header, then `count` lines of which
// every `every`-th is a tick line alternating U and -, the others comments.
// Nothing of it is ever held beyond the line being read.
class MadeUpReplay : public std::streambuf {
 public:
  MadeUpReplay(uint64_t count, uint64_t every) : count_(count), every_(every) {
    const int n = std::snprintf(line_, sizeof line_, "varleto-replay 1\nseed 77\n");
    setg(line_, line_, line_ + n);
  }
  uint64_t bytes() const { return bytes_; }

 protected:
  int_type underflow() override {
    if (made_ == count_) return traits_type::eof();
    ++made_;
    int n = 0;
    if (made_ % every_ == 0) {
      const uint64_t tick = made_ / every_;
      n = std::snprintf(line_, sizeof line_, "%llu %s\n", static_cast<unsigned long long>(tick),
                        tick % 2 ? "U" : "-");
    } else {
      n = std::snprintf(line_, sizeof line_, "# %llu: a note that nobody needs to keep\n",
                        static_cast<unsigned long long>(made_));
    }
    bytes_ += uint64_t(n);
    setg(line_, line_, line_ + n);
    return traits_type::to_int_type(line_[0]);
  }

 private:
  char line_[96];
  uint64_t count_, every_;
  uint64_t made_ = 0;
  uint64_t bytes_ = 0;
};

TEST(ReplayFailures, AHugeReplayIsReadWithoutHoldingIt) {
  // Five million lines, a quarter of a gigabyte: only the 5000 tick lines are
  // kept, so the reader's memory does not grow with the file.
  MadeUpReplay made(5'000'000, 1000);
  std::istream in(&made);
  Replay replay;
  std::string error;
  const long before = peakRssKilobytes();
  ASSERT_TRUE(readReplay(in, "huge.rep", &replay, &error)) << error;
  const long grown = peakRssKilobytes() - before;
  RecordProperty("peak_rss_growth_kb", std::to_string(grown));
  EXPECT_GT(made.bytes(), 200'000'000u);
  EXPECT_EQ(replay.entries.size(), 5000u);
  EXPECT_EQ(replay.entries.back().tick, 5000u);
  EXPECT_EQ(replay.statesAt(4999).bits, InputStates::kUp);
  EXPECT_EQ(replay.statesAt(5000).bits, 0);
  EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " kB";
}

// What the program does with a replay file it cannot use as it is.
TEST(ReplayFailures, FilesThatCannotBeReadOrEndEarly) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  const std::string head = "varleto-replay 1\nseed 5\n2 U\n";
  writeAll(dir / "locked.rep", head);
  ::chmod((dir / "locked.rep").c_str(), 0);
  ::mkdir((dir / "folder.rep").c_str(), 0755);
  // Cut short in the middle of its last line: what is left of it is not a
  // well-formed line, and the file is refused naming that line.
  writeAll(dir / "cut_tick.rep", head + "12");
  writeAll(dir / "cut_states.rep", head + "12 ");
  writeAll(dir / "cut_quit.rep", head + "12 qu");
  // Cut short where the rest still is a well-formed line: it counts as one
  // (a last line needs no line end); the reader cannot tell what was lost.
  writeAll(dir / "cut_whole.rep", head + "4 L");
  struct Case {
    std::string path;
    int status;
    std::string message;  // part of the one line on standard error
    bool needsNonRoot = false;
  };
  const Case cases[] = {
      {dir / "locked.rep", 2, "cannot open replay " + (dir / "locked.rep") + ": Permission denied",
       true},
      // A read error half-way (reading this file fails at once).
      {"/proc/self/mem", 2, "/proc/self/mem:1: cannot read the file (Input/output error); "},
      {dir / "folder.rep", 2, "cannot read replay " + (dir / "folder.rep") + ": it is a directory"},
      {dir / "cut_tick.rep", 2, dir / "cut_tick.rep:4: missing STATES"},
      {dir / "cut_states.rep", 2, dir / "cut_states.rep:4: missing STATES"},
      {dir / "cut_quit.rep", 2, dir / "cut_quit.rep:4: unknown state letter \"q\""},
      {dir / "cut_whole.rep", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root reads it anyway
    EXPECT_EQ(run(varleto("--headless --ticks 6 --trace - --replay '" + c.path + "'", out, err)),
              c.status);
    const std::string said = readAll(err);
    if (c.status == 0) {
      EXPECT_EQ(said, "");
      // Ticks 4 to 6 read the states of the last line.
      const std::string trace = readAll(out);
      EXPECT_EQ(countLines(trace), 6u);
      const size_t at = trace.find("{\"tick\":4,");
      ASSERT_NE(at, std::string::npos);
      EXPECT_TRUE(contains(trace.substr(at, trace.find('\n', at) - at), "\"input\":\"L\""));
    } else {
      EXPECT_EQ(said, "varleto: " + said.substr(9)) << said;
      EXPECT_EQ(countLines(said), 1u) << said;
      EXPECT_TRUE(contains(said, c.message)) << said;
      EXPECT_EQ(readAll(out), "") << "a tick ran";
    }
  }
}

// --- outputs ------------------------------------------------------------------

TEST(OutputFailures, UnwritablePathsAreRefusedBeforeTheFirstTick) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  ::mkdir((dir / "folder").c_str(), 0755);
  ::mkdir((dir / "closed").c_str(), 0555);
  writeAll(dir / "file", "kept\n");
  struct Case {
    std::string path;
    std::string message;
    bool needsNonRoot = false;
    // 2: the name is wrong; 1: the system refuses a right one.
    int status = 2;
  };
  const Case cases[] = {
      {dir / "folder", "it is a directory"},
      {dir / "missing/x", "folder " + (dir / "missing") + ": No such file or directory"},
      {dir / "file/x", "Not a directory"},
      {dir / "closed/x", "folder " + (dir / "closed") + ": Permission denied", true, 1},
  };
  for (const Case& c : cases) {
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes there anyway
    // The trace (with a screenshot of tick 1 that must not appear) and the
    // screenshot (with a trace on standard output that must stay empty).
    for (const std::string& args :
         {"--trace '" + c.path + "' --screenshot '1:" + (dir / "tick1.png") + "'",
          "--trace - --screenshot '3:" + c.path + "'"}) {
      SCOPED_TRACE(args);
      EXPECT_EQ(run(varleto("--headless --ticks 5 " + args, out, err)), c.status);
      const std::string said = readAll(err);
      EXPECT_EQ(countLines(said), 1u) << said;
      EXPECT_TRUE(contains(said, "varleto: cannot write " + c.path + ": " + c.message)) << said;
      EXPECT_EQ(readAll(out), "");
      EXPECT_FALSE(exists(dir / "tick1.png"));
      EXPECT_FALSE(exists(c.path) && c.path != dir / "folder");
      EXPECT_EQ(readAll(dir / "file"), "kept\n");
    }
  }
}

// Standard output's reader going away (a pipe closed early, as head closes
// it): with SIGPIPE's default the program ends by the signal, which a shell
// shows as 141; with the signal ignored (as some programs start theirs) the
// failed write ends the run the same way, quietly, with 141 too (as on
// Windows, which has no such signal).
TEST(OutputFailures, AReaderThatGoesAwayEndsTheRunQuietly) {
  ScratchDir dir;
  for (const char* signal : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(*signal ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    const std::string line = std::string("bash -c \"") + signal + "'" + VARLETO_BINARY +
                             "' --headless --seed 3 --ticks 100000 --trace - 2>'" + (dir / "err") +
                             "' | head -c 100 >/dev/null; exit \\${PIPESTATUS[0]}\"";
    EXPECT_EQ(run(line), 141);
    EXPECT_EQ(readAll(dir / "err"), "");
  }
}

// Screenshots in folders a user may not write or read, by the real program
// run as a user without privileges (nobody, when the tests run as root): a
// writable file in a folder of mode 555 is written in place, a new file in a
// folder of mode 300 (d-wx------, which cannot be opened to flush it) is
// renamed into place, and both are success; a new file in a folder of mode
// 555 is refused before the run, as the writer would refuse it after.
TEST(OutputFailures, ScreenshotsGoWhereverTheUserMayWriteThem) {
  const bool root = ::geteuid() == 0;
  if (root && run("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv (util-linux)";
  const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
  struct Case {
    const char* what;
    mode_t folderMode;
    bool fileThere;
    int status;
    const char* message;  // on standard error; none for success
  };
  const Case cases[] = {
      {"a writable file in a folder of mode 555", 0555, true, 0, nullptr},
      {"a new file in a folder of mode 300", 0300, false, 0, nullptr},
      {"a file replaced in a folder of mode 300", 0300, true, 0, nullptr},
      {"a new file in a folder of mode 555", 0555, false, 1, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string folder = dir / "shots", shot = folder + "/shot.png";
    ::mkdir(folder.c_str(), 0700);
    if (c.fileThere) writeAll(shot, "old");
    if (root) {
      ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      if (c.fileThere) {
        ASSERT_EQ(::chown(shot.c_str(), 65534, 65534), 0);
      }
    }
    ::chmod(folder.c_str(), c.folderMode);
    std::string command =
        varleto("--headless --ticks 5 --screenshot '5:" + shot + "'", dir / "out", dir / "err");
    if (root) {
      // The program where nobody reaches it: the build tree may lie in a
      // folder nobody cannot enter (under /root, say). So do the sanitizers'
      // suppression files the environment names.
      const std::string copy = dir / "varleto";
      std::filesystem::copy_file(VARLETO_BINARY, copy);
      ::chmod(copy.c_str(), 0755);
      command.replace(command.find(VARLETO_BINARY), std::string(VARLETO_BINARY).size(), copy);
      std::string env = "env";
      for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (!value) continue;
        std::string options = value;
        const size_t at = options.find("suppressions=");
        if (at != std::string::npos) {
          const size_t from = at + 13, to = std::min(options.find(':', from), options.size());
          const std::string supp = dir / (std::string(name) + ".supp");
          std::filesystem::copy_file(options.substr(from, to - from), supp);
          ::chmod(supp.c_str(), 0644);
          options.replace(from, to - from, supp);
        }
        env += std::string(" ") + name + "='" + options + "'";
      }
      command = env + " " + command;
    }
    const int status = run(as + command);
    ::chmod(folder.c_str(), 0700);
    const std::string said = readAll(dir / "err");
    EXPECT_EQ(status, c.status) << said;
    if (c.message) {
      EXPECT_EQ(countLines(said), 1u) << said;
      EXPECT_TRUE(contains(said, c.message)) << said;
      EXPECT_FALSE(exists(shot));
    } else {
      EXPECT_EQ(said, "");
      EXPECT_EQ(readAll(shot).substr(0, 4), "\x89PNG");
    }
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, c.message ? 0u : 1u) << "a temporary file left behind";
  }
}

TEST(OutputFailures, AFullDiskIsOneMessageAndNeverSuccess) {
  ScratchDir dir;
  const std::string err = dir / "err";
  struct Case {
    std::string args;
    std::string out;  // where standard output goes
    std::string message;
  };
  const Case cases[] = {
      // Found when the file is closed: the run is too short to fill a buffer.
      {"--ticks 5 --trace /dev/full", dir / "out", "cannot write the trace /dev/full"},
      // Found while the run goes on: it stops there.
      {"--ticks 2000 --trace /dev/full", dir / "out",
       "cannot write the trace /dev/full after tick "},
      {"--ticks 20 --screenshot 10:/dev/full", dir / "out",
       "cannot write the screenshot /dev/full: "},
      {"--ticks 5 --record /dev/full", dir / "out", "cannot write the record /dev/full"},
      {"--ticks 5 --trace -", "/dev/full", "cannot write the trace to standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " >" + c.out);
    EXPECT_EQ(run(varleto("--headless " + c.args, c.out, err)), 1);
    const std::string said = readAll(err);
    EXPECT_EQ(countLines(said), 1u) << said;
    EXPECT_TRUE(said.starts_with("varleto: " + c.message)) << said;
    EXPECT_TRUE(contains(said, "No space left on device")) << said;
  }
}

// --- the platform ---------------------------------------------------------------

TEST(PlatformFailures, NoDisplayAtAllIsAPlatformFailure) {
  // Nothing names a display or a video driver, as on a text console or over
  // ssh without X forwarding: the game must not run unseen.
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  const std::string trace = dir / "t.jsonl", record = dir / "r.rep";
  EXPECT_EQ(run("env -u SDL_VIDEODRIVER " +
                varleto("--ticks 5 --seed 1 --trace " + trace + " --record " + record, out, err)),
            1);
  const std::string said = readAll(err);
  EXPECT_EQ(countLines(said), 1u) << said;
  EXPECT_TRUE(said.starts_with("varleto: cannot open the game window: ")) << said;
  EXPECT_TRUE(contains(said, "--headless")) << said;
  // No empty trace or record (which would not even be a valid replay) is
  // left behind.
  EXPECT_FALSE(exists(trace));
  EXPECT_FALSE(exists(record));
}

TEST(PlatformFailures, WithoutAnyFontTheGameRunsAndSaysSoOnce) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  // A font configuration with no font folder at all.
  writeAll(dir / "fonts.conf",
           "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
           "<fontconfig></fontconfig>\n");
  const std::string shot = dir / "x.png";
  EXPECT_EQ(
      run("FONTCONFIG_FILE='" + (dir / "fonts.conf") + "' " +
          varleto("--headless --seed 1 --ticks 100 --screenshot '100:" + shot + "'", out, err)),
      0);
  const std::string said = readAll(err);
  EXPECT_EQ(countLines(said), 1u) << said;
  EXPECT_TRUE(said.starts_with("varleto: ")) << said;
  EXPECT_TRUE(contains(said, "built-in panel glyphs")) << said;
  EXPECT_TRUE(isScreenshotPng(readAll(shot)));
  // The title's texts are drawn all the same, as with the installed font.
  const std::string withFont = dir / "with-font.png";
  EXPECT_EQ(
      run(varleto("--headless --seed 1 --ticks 100 --screenshot '100:" + withFont + "'", out, err)),
      0);
  EXPECT_TRUE(readAll(shot) == readAll(withFont)) << "the same frame";
}

// The sound device opens, then fails while the game runs: SDL's disk driver
// writes into a pipe whose reader goes away after the first sound, so a
// write fails and SDL drops the device, as when a USB headset is pulled out.
// (A pipe, not /dev/full: newer SDL takes only files and pipes.) The game
// plays on in silence.
TEST(PlatformFailures, TheSoundDeviceFailingWhileRunning) {
  ScratchDir dir;
  const std::string pipe = dir / "sound";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A write into the pipe without its reader fails with EPIPE, not a signal.
  void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
  std::thread reader([&pipe] {
    const int fd = ::open(pipe.c_str(), O_RDONLY);
    char buf[4096];
    for (size_t got = 0; fd >= 0 && got < 16 * sizeof buf;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (fd >= 0) ::close(fd);
  });
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "disk");
  ::setenv("SDL_DISKAUDIOFILE", pipe.c_str(), 1);
  std::atomic<bool> lost{false};
  auto watch = [](void* flag, SDL_Event* e) {
    if (e->type == SDL_AUDIODEVICEREMOVED && !e->adevice.iscapture)
      static_cast<std::atomic<bool>*>(flag)->store(true);
    return 1;
  };
  SDL_AddEventWatch(watch, &lost);
  {
    NullText text;
    SdlOptions options;
    options.tickRate = 0;
    options.sound = true;
    std::string error;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<SdlDevices> devices = SdlDevices::open(options, text, &error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(devices) << error;
    EXPECT_FALSE(contains(said, "Sound cannot be initialized")) << said;  // it did open
    auto surface = std::make_unique<Surface>();
    // Ticks go on until SDL has dropped the device, and a while after.
    ::testing::internal::CaptureStderr();
    uint32_t afterLoss = 0;
    for (uint32_t tick = 0; tick < 100000 && afterLoss < 300; ++tick) {
      ASSERT_TRUE(devices->pollEvents());
      EXPECT_TRUE(devices->focusedAndUnpaused());
      for (uint8_t i = 0; i < kWaves; ++i) devices->playWave(i);
      devices->readInput();
      devices->present(*surface);
      if (lost) {
        ++afterLoss;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const std::string later = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lost) << "SDL never dropped the failing sound device";
    // The player is told once, and the game goes on.
    EXPECT_EQ(countLines(later), 1u) << later;
    EXPECT_TRUE(later.starts_with("varleto: the sound device was lost")) << later;
  }
  SDL_DelEventWatch(watch, &lost);
  // A reader still waiting for a writer (SDL never opened the pipe) is let go.
  const int unblock = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  std::signal(SIGPIPE, before);
  ::unsetenv("SDL_DISKAUDIOFILE");
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
}

}  // namespace
}  // namespace varleto::testing
