// Whole-file writes: the file replaced whole, a link written through to the
// file it names, things that are no regular file written directly, and no
// temporary file left behind either way. A link planted under the temporary
// file's name is never followed; folders a user may not write or read take
// what can be written, and the check before a run agrees.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "sysfiles/durable_file.h"
#include "sysfiles/outputs.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

namespace fs = std::filesystem;

bool write(const std::string& path, const std::string& text, int* why) {
  return writeFileDurably(path.c_str(), text.data(), text.size(), why);
}

// Nothing in the folder but what the case made: no ".new-" file is left.
void expectOnly(const ScratchDir& dir, size_t entries, const char* what) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++n;
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << what;
  }
  EXPECT_EQ(n, entries) << what;
}

TEST(DurableFile, ReplacesTheFileOrWhatALinkNames) {
  {
    ScratchDir dir;
    int why = 0;
    ASSERT_TRUE(write(dir / "a", "first", &why)) << why;
    ASSERT_TRUE(write(dir / "a", "second", &why)) << why;
    EXPECT_EQ(readAll(dir / "a"), "second");
    expectOnly(dir, 1, "a new file, then replaced");
  }
  {
    // The link stays a link; the file it names gets the bytes, and the
    // temporary file is made beside that file, in its own folder.
    ScratchDir dir;
    fs::create_directory(dir / "elsewhere");
    writeAll(dir / "elsewhere/shot.png", "old");
    fs::create_symlink(dir / "elsewhere/shot.png", dir / "shot.png");
    int why = 0;
    ASSERT_TRUE(write(dir / "shot.png", "new", &why)) << why;
    EXPECT_TRUE(fs::is_symlink(dir / "shot.png"));
    EXPECT_EQ(readAll(dir / "elsewhere/shot.png"), "new");
    for (const auto& e : fs::directory_iterator(dir / "elsewhere"))
      EXPECT_EQ(e.path().filename(), "shot.png");
  }
  {
    // A link to nothing yet: its file is made where it points.
    ScratchDir dir;
    fs::create_symlink(dir / "target", dir / "link");
    int why = 0;
    ASSERT_TRUE(write(dir / "link", "made", &why)) << why;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readAll(dir / "target"), "made");
    expectOnly(dir, 2, "a dangling link");
  }
}

TEST(DurableFile, WritesDirectlyWhatIsNoRegularFileAndRefusesAFolder) {
  int why = 0;
  EXPECT_TRUE(write("/dev/null", "bytes", &why)) << why;
  ScratchDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(write(dir / "folder", "bytes", &why));
  EXPECT_EQ(why, EISDIR);
  EXPECT_FALSE(write(dir / "missing/file", "bytes", &why));
  EXPECT_EQ(why, ENOENT);
  expectOnly(dir, 1, "refused writes");
}

TEST(DurableFile, NeverFollowsALinkPlantedUnderTheTemporaryName) {
  // Someone else in a shared folder plants links where the writer's
  // temporary file would go (the old name was PATH.new-PID): the writer
  // makes a file of its own instead and the file they name stays as it was.
  ScratchDir dir;
  fs::create_directory(dir / "theirs");
  writeAll(dir / "theirs/victim", "precious\n");
  const std::string pid = std::to_string(::getpid());
  fs::create_symlink(dir / "theirs/victim", dir / ("shot.png.new-" + pid));
  fs::create_symlink(dir / "theirs/victim", dir / ("record.new-" + pid));
  writeAll(dir / "record", "5000\n");
  int why = 0;
  ASSERT_TRUE(write(dir / "shot.png", "picture", &why)) << std::strerror(why);
  ASSERT_TRUE(write(dir / "record", "6000\n", &why)) << std::strerror(why);
  EXPECT_EQ(readAll(dir / "theirs/victim"), "precious\n");
  EXPECT_EQ(readAll(dir / "shot.png"), "picture");
  EXPECT_EQ(readAll(dir / "record"), "6000\n");
  EXPECT_FALSE(fs::is_symlink(dir / "shot.png"));
  // The planted links are left alone; nothing else is left behind.
  EXPECT_TRUE(fs::is_symlink(dir / ("shot.png.new-" + pid)));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 5u);
}

// Runs fn in a child process as a user without privileges (nobody) when the
// tests run as root, who may write and read any folder; the folder is handed
// to that user first. Returns fn's text, empty for success.
std::string asUnprivileged(const ScratchDir& dir, const std::function<std::string()>& fn) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  }
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string said;
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      said = "cannot become nobody";
    if (said.empty()) said = fn();
    (void)!::write(pipeFds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child died";
  return said;
}

TEST(DurableFile, FoldersThatTakeNoNewFileOrCannotBeReadTakeWhatCanBeWritten) {
  struct Case {
    const char* what;
    mode_t folderMode;
    bool fileThere;
    mode_t fileMode;
    bool written;  // by the writer, and let through by the check before a run
  };
  const Case cases[] = {
      // Written in place: the folder cannot take a temporary file.
      {"a writable file in a folder of mode 555", 0555, true, 0644, true},
      {"a new file in a folder of mode 555", 0555, false, 0, false},
      {"a read-only file in a folder of mode 555", 0555, true, 0444, false},
      // Renamed into place; the folder cannot be opened to flush it, which
      // no one can do there, and the file is whole.
      {"a new file in a folder of mode 300", 0300, false, 0, true},
      {"a file replaced in a folder of mode 300", 0300, true, 0644, true},
      {"a file replaced in a folder of mode 700", 0700, true, 0644, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string folder = dir / "out";
    const std::string file = folder + "/shot.png";
    fs::create_directory(folder);
    if (c.fileThere) {
      writeAll(file, "old");
      ::chmod(file.c_str(), c.fileMode);
    }
    const std::string said = asUnprivileged(dir, [&]() -> std::string {
      ::chmod(folder.c_str(), c.folderMode);
      std::string error;
      const bool checked = checkWritable(file, &error);
      int why = 0;
      const bool wrote = write(file, "new", &why);
      ::chmod(folder.c_str(), 0700);
      std::string out;
      if (checked != c.written)
        out += "the check says " + std::string(checked ? "yes" : error) + "; ";
      if (wrote != c.written)
        out += "the writer says " + std::string(wrote ? "yes" : std::strerror(why)) + "; ";
      const std::string now = readAll(file);
      if (now != (c.written ? "new" : c.fileThere ? "old" : ""))
        out += "the file holds " + now + "; ";
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "shot.png") out += "left behind: " + e.path().string() + "; ";
      return out;
    });
    EXPECT_EQ(said, "");
  }
}

}  // namespace
}  // namespace varleto::testing
