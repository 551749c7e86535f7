// The player's settings kept between runs: for now the sound's level and
// whether it is muted. A small text file beside the record in the game's
// data folder, read when a game played from the devices starts and replaced
// durably when the player has changed something. Never part of a replay or
// a trace: the game does not know of it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace varleto {

// The sound's level, 0 to kMaxVolume in steps of one, and mute beside it:
// muting keeps the level, and changing the level unmutes.
struct SoundSettings {
  static constexpr int kMaxVolume = 10;
  int volume = kMaxVolume;  // the full loudness of the waves as they are
  bool muted = false;

  void louder();
  void quieter();
  void toggleMute() { muted = !muted; }
  // The level as a volume from 0 to full (the mixer's scale): full times
  // volume / kMaxVolume, rounded down; 0 while muted.
  int mixerVolume(int full) const;
  bool operator==(const SoundSettings&) const = default;
};

// The file's text: "volume N" and "muted 0|1", one a line.
std::string settingsText(const SoundSettings& settings);
// Reads the text: unknown lines are ignored (a later version's settings);
// false with *why set for a known line with a bad value, which keeps its
// default.
bool parseSettings(std::string_view text, SoundSettings* settings, std::string* why);

class SettingsFile {
 public:
  // "settings" in the data folder (dataFolder in sysfiles/record_file.h);
  // empty when there is no data folder.
  static std::string defaultPath(const char* xdgDataHome, const char* home);
  // "settings" in defaultDataFolder() (on Windows %APPDATA%\Varleto); empty
  // when there is none.
  static std::string defaultPath();

  // Messages go to err, one line each. Nothing is read or written yet.
  SettingsFile(std::string path, std::FILE* err);

  // The settings kept: the defaults when there is no file (silently), or
  // for what cannot be read or is not a good value (one line on err).
  SoundSettings load();
  // Keeps the settings (creating the folders first, as the record does);
  // false after a failure, said on err once (the first).
  bool save(const SoundSettings& settings);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string folder_;  // the file's folder, created when missing
  std::FILE* err_;
  bool reported_ = false;
};

}  // namespace varleto
