// Whole-file writes: the file replaced whole, a link written through to the
// file it names, things that are no regular file written directly, and no
// temporary file left behind either way.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "session/durable_file.h"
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

}  // namespace
}  // namespace varleto::testing
