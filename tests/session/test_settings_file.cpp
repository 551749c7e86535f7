// The sound's level and mute, and the settings file that keeps them between
// runs: beside the record in the data folder, read back as written, unknown
// lines ignored, bad values at their defaults with one line said, written
// whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sysfiles/settings_file.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

namespace fs = std::filesystem;

TEST(SoundSettings, StepsOfOneFromNoneToFullAndMuteKeepsTheLevel) {
  SoundSettings s;
  EXPECT_EQ(s.volume, 10) << "the waves as loud as they are";
  EXPECT_FALSE(s.muted);
  EXPECT_EQ(s.mixerVolume(128), 128);
  s.louder();
  EXPECT_EQ(s.volume, 10);
  for (int want = 9; want >= 0; --want) {
    s.quieter();
    EXPECT_EQ(s.volume, want);
  }
  s.quieter();
  EXPECT_EQ(s.volume, 0);
  EXPECT_EQ(s.mixerVolume(128), 0);
  s.louder();
  s.louder();
  s.louder();
  EXPECT_EQ(s.mixerVolume(128), 38);
  s.toggleMute();
  EXPECT_TRUE(s.muted);
  EXPECT_EQ(s.volume, 3) << "muting keeps the level";
  EXPECT_EQ(s.mixerVolume(128), 0);
  s.toggleMute();
  EXPECT_EQ(s.mixerVolume(128), 38);
  // A step of the level unmutes, either way.
  s.toggleMute();
  s.quieter();
  EXPECT_FALSE(s.muted);
  EXPECT_EQ(s.volume, 2);
  s.toggleMute();
  s.louder();
  EXPECT_FALSE(s.muted);
  EXPECT_EQ(s.volume, 3);
}

TEST(SettingsFile, LivesBesideTheRecordInTheDataFolder) {
  EXPECT_EQ(SettingsFile::defaultPath("/x/data", "/home/p"), "/x/data/varleto/settings");
  EXPECT_EQ(SettingsFile::defaultPath(nullptr, "/home/p"), "/home/p/.local/share/varleto/settings");
  EXPECT_EQ(SettingsFile::defaultPath("relative", "relative"), "");
}

TEST(SettingsFile, ReadsWhatItWroteAndTheDefaultsForWhatItCannotUse) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    int volume;
    bool muted;
    bool said;  // one line on standard error
  };
  const Case cases[] = {
      {"no file yet", nullptr, 10, false, false},
      {"as written", "volume 4\nmuted 1\n", 4, true, false},
      {"Windows line ends, no last one", "volume 0\r\nmuted 0", 0, false, false},
      {"unknown lines and comments", "# mine\ncolour blue\nvolume 7\nfuture 1 2 3\n", 7, false,
       false},
      {"an empty file", "", 10, false, false},
      {"a level past the top", "volume 11\nmuted 1\n", 10, true, true},
      {"a level that is no number", "volume loud\n", 10, false, true},
      {"a negative level", "volume -1\n", 10, false, true},
      {"mute that is neither 0 nor 1", "volume 5\nmuted yes\n", 5, false, true},
      {"binary rubbish", "\x01\x02\xff\n\nvolume", 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir / "settings";
    if (c.text) writeAll(path, c.text);
    std::FILE* err = std::tmpfile();
    const SoundSettings got = SettingsFile(path, err).load();
    EXPECT_EQ(got.volume, c.volume);
    EXPECT_EQ(got.muted, c.muted);
    const std::string said = slurp(err);
    std::fclose(err);
    if (c.said) {
      EXPECT_EQ(said.rfind("varleto: the settings file " + path, 0), 0u) << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
  // A folder in the file's place cannot be read: the defaults, said once.
  ScratchDir dir;
  fs::create_directory(dir / "settings");
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(SettingsFile(dir / "settings", err).load(), SoundSettings{});
  EXPECT_NE(slurp(err).find("cannot be read"), std::string::npos);
  std::fclose(err);
}

TEST(SettingsFile, WritesTheFileWholeMakingItsFolders) {
  ScratchDir dir;
  const std::string path = dir / "data/varleto/settings";
  std::FILE* err = std::tmpfile();
  SettingsFile file(path, err);
  SoundSettings s;
  s.volume = 6;
  s.muted = true;
  ASSERT_TRUE(file.save(s));
  EXPECT_EQ(readAll(path), "volume 6\nmuted 1\n");
  EXPECT_EQ(file.load(), s);
  s.toggleMute();
  ASSERT_TRUE(file.save(s));
  EXPECT_EQ(readAll(path), "volume 6\nmuted 0\n");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "data/varleto")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file left behind";
  EXPECT_EQ(slurp(err), "");
  // A file where a folder should be: said in one line, and false; said once
  // however often the player changes the sound, as the record is.
  writeAll(dir / "plain", "x");
  SettingsFile nowhere(dir / "plain/varleto/settings", err);
  EXPECT_FALSE(nowhere.save(s));
  EXPECT_FALSE(nowhere.save(s));
  const std::string said = slurp(err);
  EXPECT_EQ(said.rfind("varleto: the sound settings cannot be kept in ", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  std::fclose(err);
}

}  // namespace
}  // namespace varleto::testing
