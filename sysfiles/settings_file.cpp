/*
 * Turns the sound settings into two lines of text and back, and keeps that text in one file.
 * Loading starts from the defaults and lets each good line overwrite its own field, so a missing
 * or damaged file still gives usable settings. Saving writes the whole text anew through keepFile,
 * and failures become messages rather than stopping the game.
 */
#include "sysfiles/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sysfiles/durable_file.h"
#include "sysfiles/kept_number.h"
#include "sysfiles/record_file.h"
#include "sysfiles/record_folder.h"

namespace varleto {

void SoundSettings::louder() {
  volume = std::min(volume + 1, kMaxVolume);
  muted = false;
}

void SoundSettings::quieter() {
  volume = std::max(volume - 1, 0);
  muted = false;
}

// Multiplies before dividing, as volume / kMaxVolume alone would be 0 below the top level: full
// 128 at volume 7 gives 896 / 10, so 89. The clamp keeps the result within 0 to full even if the
// public field was set out of range.
int SoundSettings::mixerVolume(int full) const {
  if (muted) return 0;
  // The level's tenths of full, in whole steps of the mixer (down).
  return full * std::clamp(volume, 0, kMaxVolume) / kMaxVolume;
}

std::string settingsText(const SoundSettings& s) {
  return "volume " + std::to_string(s.volume) + "\nmuted " + (s.muted ? "1" : "0") + "\n";
}

// A bad value leaves the field as the caller passed it, so pass defaults in. When a key is
// repeated, the last good line wins; *why describes only the first bad one.
bool parseSettings(std::string_view text, SoundSettings* settings, std::string* why) {
  bool ok = true;
  auto bad = [&](std::string_view line) {
    if (ok) *why = "has \"" + std::string(line.substr(0, 40)) + "\", not a value it can use";
    ok = false;
  };
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: for "muted 1" end is 7, and the min stops the removal at
    // 7 instead of 8.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    uint64_t n = 0;
    if (key == "volume") {
      if (parseUnsigned(value, SoundSettings::kMaxVolume, &n)) {
        settings->volume = int(n);
      } else {
        bad(line);
      }
    } else if (key == "muted") {
      if (value == "0" || value == "1") {
        settings->muted = value == "1";
      } else {
        bad(line);
      }
    }
  }
  return ok;
}

std::string SettingsFile::defaultPath(const char* xdgDataHome, const char* home) {
  return fileIn(dataFolder(xdgDataHome, home), "settings");
}

std::string SettingsFile::defaultPath() {
  return fileIn(defaultDataFolder(), "settings");
}

// folder_ is taken from path_, not from the parameter, which has been moved from by then; this
// relies on path_ being declared first.
SettingsFile::SettingsFile(std::string path, std::FILE* err)
    : path_(std::move(path)), folder_(folderOf(path_)), err_(err) {}

SoundSettings SettingsFile::load() {
  SoundSettings settings;
  if (path_.empty()) return settings;
  auto said = [&](const std::string& why,
                  const char* then = "the sound starts at full, not muted") {
    std::fprintf(err_,
                 "varleto: the settings file %s %s; %s, and the next change of the sound "
                 "replaces the file\n",
                 path_.c_str(), why.c_str(), then);
    return SoundSettings{};
  };
  // A few short lines; much more than that is not this file.
  char buf[4096];
  size_t n = 0;
  const int failed = record_folder::readSmallFile(path_.c_str(), buf, sizeof buf, &n);
  if (failed == ENOENT || failed == ENOTDIR) return settings;
  if (failed) return said(std::string("cannot be read (") + std::strerror(failed) + ")");
  // A full buffer may mean that more follows, so a file of exactly 4096 bytes is refused too.
  if (n == sizeof buf) return said("is too long to be settings");
  std::string why;
  if (!parseSettings(std::string_view(buf, n), &settings, &why)) {
    // The good lines count; a bad one keeps its default.
    said(why, "that setting starts at its default (volume 10, not muted)");
  }
  return settings;
}

bool SettingsFile::save(const SoundSettings& settings) {
  const std::string text = settingsText(settings);
  // No check is passed, so this write does not take the lock the record uses. An empty path also
  // gives 0 here, which is why success below tests the path again.
  const int why = path_.empty() ? 0 : keepFile(path_, folder_, text.data(), text.size());
  if (!path_.empty() && why == 0) return true;
  // Said once: the player may change the sound many times a game.
  if (reported_) return false;
  reported_ = true;
  if (path_.empty()) {
    std::fprintf(err_, "varleto: the sound settings cannot be kept: %s\n", noDataFolderReason());
  } else {
    std::fprintf(err_,
                 "varleto: the sound settings cannot be kept in %s (%s); check that the folder "
                 "can be written\n",
                 path_.c_str(), std::strerror(why));
  }
  return false;
}

}  // namespace varleto
