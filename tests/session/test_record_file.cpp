#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "sysfiles/record_file.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

// An absolute XDG_DATA_HOME wins, and a slash at its end does not double the one at the join.
// Failing that, .local/share under HOME is used. When neither is absolute the result is the empty
// path, which load and save must still accept.
TEST(RecordFile, PlaceFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* path;
  };
  const Case cases[] = {
      {"/data", "/home/ana", "/data/varleto/record"},
      {"/data/", "/home/ana", "/data/varleto/record"},
      {nullptr, "/home/ana", "/home/ana/.local/share/varleto/record"},
      {"", "/home/ana", "/home/ana/.local/share/varleto/record"},
      // A relative XDG_DATA_HOME is not a place to keep anything.
      {"data", "/home/ana", "/home/ana/.local/share/varleto/record"},
      {nullptr, nullptr, ""},
      {"rel", "rel", ""},
  };
  for (const Case& c : cases) {
    // Streaming a null const char* is undefined behaviour, so an unset variable gets a text of its
    // own.
    EXPECT_EQ(RecordFile::defaultPath(c.xdg, c.home), c.path)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

const std::string kUtf8Mark = "\xEF\xBB\xBF";

// text in UTF-16 with its byte-order mark, little-endian as Notepad saves
// "Unicode", or big-endian.
std::string utf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    out += little ? c : '\0';
    out += little ? '\0' : c;
  }
  return out;
}

TEST(RecordFile, ReadsOneNumberAndCountsAnythingElseAs5000) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t record;
    const char* message;  // a part of the one line on stderr, "" for none
  };
  const Case cases[] = {
      {"a record", "12345\n", 12345, ""},
      {"without a line end", "7000", 7000, ""},
      {"with a CRLF", "7000\r\n", 7000, ""},
      // As editors save it (Notepad: a byte-order mark, UTF-16, CRLF).
      {"UTF-8 with its mark", kUtf8Mark + "12345\r\n", 12345, ""},
      {"Notepad's UTF-16", utf16("12345\r\n", true), 12345, ""},
      {"UTF-16 big-endian", utf16("8000", false), 8000, ""},
      {"spaces around, a blank line after", "  12345 \r\n\r\n", 12345, ""},
      {"a blank line before, a tab", "\n\t6000\n", 6000, ""},
      {"a mark only", kUtf8Mark, 5000, "does not hold one whole number"},
      {"UTF-16 that is not ASCII", utf16("6", true) + "\x01\x01", 5000,
       "does not hold one whole number"},
      {"UTF-16 cut in a character", utf16("6", true) + "0", 5000, "does not hold one whole number"},
      {"exactly 5000", "5000\n", 5000, ""},
      {"the largest", "4294967295\n", 4294967295u, ""},
      {"below 5000", "4999\n", 5000, "holds 4999, below 5000"},
      {"zero", "0\n", 5000, "holds 0, below 5000"},
      {"empty", "", 5000, "does not hold one whole number"},
      {"words", "recorde\n", 5000, "does not hold one whole number"},
      {"two numbers", "6000 7000\n", 5000, "does not hold one whole number"},
      {"two lines", "6000\n7000\n", 5000, "does not hold one whole number"},
      {"negative", "-6000\n", 5000, "does not hold one whole number"},
      {"too large", "4294967296\n", 5000, "does not hold one whole number"},
      {"long", std::string(200, '9'), 5000, "does not hold one whole number"},
      {"a zero byte",
       std::string("60\0"
                   "00",
                   5),
       5000, "does not hold one whole number"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeAll(dir / "record", c.text);
    std::FILE* err = std::tmpfile();
    RecordFile file(dir / "record", err);
    EXPECT_EQ(file.load(), c.record) << c.name;
    const std::string said = slurp(err);
    std::fclose(err);
    if (*c.message) {
      EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
      EXPECT_NE(said.find(dir / "record"), std::string::npos) << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << c.name << ": one line: " << said;
    } else {
      EXPECT_EQ(said, "") << c.name;
    }
    // Reading never changes the file; a new record replaces it, and one
    // that holds no number is kept beside it, as the message says.
    EXPECT_EQ(readAll(dir / "record"), c.text) << c.name;
    if (c.record == UINT32_MAX) continue;  // nothing is larger
    ASSERT_TRUE(file.save(c.record + 1)) << c.name;
    EXPECT_EQ(readAll(dir / "record"), std::to_string(c.record + 1) + "\n") << c.name;
    const bool aside = std::string(c.message).find("whole number") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(dir / "record.unreadable"), aside) << c.name;
    if (aside) {
      EXPECT_EQ(readAll(dir / "record.unreadable"), c.text) << c.name;
      EXPECT_NE(said.find("kept as " + (dir / "record.unreadable")), std::string::npos) << said;
    }
  }
}

TEST(RecordFile, MissingIsSilentUnreadableIsOneLine) {
  ScratchDir dir;
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(RecordFile(dir / "varleto/record", err).load(), 5000u);
  EXPECT_EQ(slurp(err), "");
  // The path now exists but has no bytes to read, even for root, so load has to tell this from a
  // missing file.
  std::filesystem::create_directories(dir / "varleto/record");  // a folder in its place
  EXPECT_EQ(RecordFile(dir / "varleto/record", err).load(), 5000u);
  const std::string said = slurp(err);
  std::fclose(err);
  EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

TEST(RecordFile, SavesAtomicallyCreatingItsFolders) {
  ScratchDir dir;
  const std::string path = dir / "deep/er/varleto/record";
  std::FILE* err = std::tmpfile();
  // No load comes first: a save works on a fresh object and makes the missing parent folders
  // itself.
  RecordFile file(path, err);
  ASSERT_TRUE(file.save(6120));
  EXPECT_EQ(readAll(path), "6120\n");
  // Replaced in one step: no temporary file is left beside it.
  ASSERT_TRUE(file.save(4294967295u));
  EXPECT_EQ(readAll(path), "4294967295\n");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "deep/er/varleto")) {
    ++files;
    EXPECT_EQ(e.path().filename(), "record");
  }
  EXPECT_EQ(files, 1u);
  // A new object, so the value must come from the disk and not from what the saving object
  // remembers.
  EXPECT_EQ(RecordFile(path, err).load(), 4294967295u);
  EXPECT_EQ(slurp(err), "");
  std::fclose(err);
}

TEST(RecordFile, TwoGamesAtOnceNeverLowerTheRecord) {
  // Two windows start from the same kept record; one ends with 20000, the
  // other later with 8000, above what it started from but below the file's.
  ScratchDir dir;
  const std::string path = dir / "varleto/record";
  std::FILE* err = std::tmpfile();
  RecordFile first(path, err), second(path, err);
  EXPECT_EQ(first.load(), 5000u);
  EXPECT_EQ(second.load(), 5000u);
  ASSERT_TRUE(first.save(20000));
  // This succeeds although 8000 is not written. The save has to look at the file again, since the
  // 5000 that second loaded is out of date, and true here means that the file holds at least this
  // much.
  ASSERT_TRUE(second.save(8000));
  EXPECT_EQ(readAll(path), "20000\n");
  ASSERT_TRUE(second.save(20001));
  EXPECT_EQ(readAll(path), "20001\n");
  EXPECT_EQ(slurp(err), "");
  std::fclose(err);
}

TEST(RecordFile, AFolderThatCannotBeWrittenIsOneLineAtTheFirstSave) {
  ScratchDir dir;
  // A file where the folder should be: no user, root included, can write
  // there.
  writeAll(dir / "varleto", "not a folder");
  std::FILE* err = std::tmpfile();
  RecordFile file(dir / "varleto/record", err);
  EXPECT_EQ(file.load(), 5000u);
  EXPECT_FALSE(file.save(7000));
  // The same object stays silent the second time, so the one line names 7000 and not 8000.
  EXPECT_FALSE(file.save(8000));
  const std::string said = slurp(err);
  EXPECT_NE(said.find("the record 7000 cannot be kept in " + dir / "varleto/record"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("the game plays on"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line only: " << said;
  EXPECT_EQ(readAll(dir / "varleto"), "not a folder");
  // No place at all (neither variable set): also one line, at the first save.
  RecordFile nowhere("", err);
  EXPECT_EQ(nowhere.load(), 5000u);
  EXPECT_FALSE(nowhere.save(7000));
  EXPECT_FALSE(nowhere.save(7001));
  // slurp gives the whole stream from its start, so the earlier message is cut off here. The new
  // object has not complained yet and gets one line of its own.
  const std::string more = slurp(err).substr(said.size());
  std::fclose(err);
  EXPECT_NE(more.find("neither XDG_DATA_HOME nor HOME"), std::string::npos) << more;
  EXPECT_EQ(more.find('\n'), more.size() - 1) << more;
}

}  // namespace
}  // namespace varleto::testing
