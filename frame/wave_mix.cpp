/*
 * Decodes 8-bit PCM waves into 48 kHz stereo once, at construction, and afterwards only adds those
 * samples together. A wave that fails to decode is left empty, and start() refuses empty waves, so
 * mix() meets only voices with samples left. Voices sit packed at the front of voices_, in
 * starting order. Each call to mix() moves them on by the frames it wrote and drops the finished
 * ones.
 */
#include "frame/wave_mix.h"

#include <algorithm>
#include <cstring>

namespace varleto {

namespace {

// Built byte by byte, so neither the host's byte order nor alignment matters: 80 BB 00 00 gives
// 48000.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
  return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

bool resampleWave(std::span<const unsigned char> file, std::vector<int16_t>* out,
                  std::string* error) {
  out->clear();
  const unsigned char* p = file.data();
  const size_t size = file.size();
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAVE file";
    return false;
  }
  uint16_t channels = 0, bits = 0, format = 0;
  uint32_t rate = 0;
  const unsigned char* data = nullptr;
  size_t dataSize = 0;
  for (size_t at = 12; at + 8 <= size;) {
    const uint32_t length = le32(p + at + 4);
    const size_t body = at + 8;
    // Compared by subtraction, since body + length could wrap where size_t is 32 bits; the loop
    // condition keeps body within size.
    if (length > size - body) {
      *error = "a chunk runs past the end of the file";
      return false;
    }
    if (std::memcmp(p + at, "fmt ", 4) == 0 && length >= 16) {
      format = le16(p + body);
      channels = le16(p + body + 2);
      rate = le32(p + body + 4);
      bits = le16(p + body + 14);
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      data = p + body;
      dataSize = length;
    }
    // Chunks are padded to an even length: one of 5 bytes takes 6 after its header.
    at = body + length + (length & 1);
  }
  if (format != 1 || bits != 8 || (channels != 1 && channels != 2) || rate == 0 || rate > 1000000 ||
      !data) {
    *error = "not 8-bit PCM in one or two channels";
    return false;
  }
  const size_t inFrames = dataSize / channels;
  // Also keeps inFrames - 1 below from wrapping.
  if (inFrames == 0) return true;
  // Output frame j lies at j * rate / kMixRate input frames: between input
  // frames i and i + 1, weighted by the remainder. Frames past the last
  // input frame are not made.
  const uint64_t outFrames = (uint64_t(inFrames - 1) * kMixRate) / rate + 1;
  // Three input frames at 24000 Hz give 2 * 48000 / 24000 + 1 = 5 output frames, at 0, 0.5, 1, 1.5
  // and 2.
  out->resize(size_t(outFrames) * kMixChannels);
  for (uint64_t j = 0; j < outFrames; ++j) {
    const uint64_t pos = j * rate;
    const size_t i = size_t(pos / kMixRate);
    const uint32_t frac = uint32_t(pos % kMixRate);
    // On the last input frame frac is 0, so the clamp only keeps the read inside the data.
    const size_t next = std::min(i + 1, inFrames - 1);
    for (int c = 0; c < kMixChannels; ++c) {
      const int ch = channels == 2 ? c : 0;
      // Unsigned because the product below reaches 255 * 48000 * 256 = 3133440000, which fits 32
      // bits only without a sign. Halfway between 128 and 129 it gives 32896, stored as 128.
      const uint32_t a = data[i * channels + size_t(ch)];
      const uint32_t b = data[next * channels + size_t(ch)];
      // The 8-bit sample s becomes (s - 128) * 256, as the sound card's
      // mixer widens it; in between, the weighted mean, rounded down.
      const uint32_t v = (a * (kMixRate - frac) + b * frac) * 256u / kMixRate;
      (*out)[size_t(j) * kMixChannels + size_t(c)] = int16_t(int32_t(v) - 32768);
    }
  }
  return true;
}

WaveMixer::WaveMixer(std::string* warning) {
  for (int i = 0; i < kWaves; ++i) {
    const EmbeddedFile& f = waveFiles()[size_t(i)];
    if (!f.data || f.size == 0) continue;  // not made yet: that wave is silent
    std::string why;
    if (!resampleWave({f.data, f.size}, &waves_[size_t(i)], &why) && warning) {
      if (!warning->empty()) *warning += "; ";
      *warning +=
          "the sound " + std::string(f.name) + " cannot be decoded (" + why + "), it stays silent";
    }
  }
}

WaveMixer::WaveMixer(std::array<std::vector<int16_t>, kWaves> waves) : waves_(std::move(waves)) {}

void WaveMixer::start(uint8_t index) {
  if (index >= kWaves || waves_[index].empty() || voiceCount_ == kMaxVoices) return;
  voices_[voiceCount_++] = Voice{index, 0};
}

void WaveMixer::mix(int16_t* out, size_t frames, int volume) {
  // At volume 0 the voices still advance and finish.
  volume = std::clamp(volume, 0, kFullVolume);
  const size_t samples = frames * kMixChannels;
  // Summed in 32 bits, in the order the waves started, then clipped once.
  int32_t sum[2 * kMixFramesPerTick];
  for (size_t done = 0; done < samples;) {
    const size_t n = std::min(samples - done, std::size(sum));
    std::fill(sum, sum + n, 0);
    for (size_t v = 0; v < voiceCount_;) {
      Voice& voice = voices_[v];
      const std::vector<int16_t>& w = waves_[voice.wave];
      const size_t from = voice.at * kMixChannels;
      // Cannot wrap: a voice that reaches its wave's end is removed at once.
      const size_t take = std::min(n, w.size() - from);
      for (size_t k = 0; k < take; ++k) sum[k] += w[from + k];
      voice.at += take / kMixChannels;
      if (voice.at * kMixChannels >= w.size()) {
        // Finished: the later voices move down, keeping their order.
        std::copy(voices_.begin() + ptrdiff_t(v) + 1, voices_.begin() + ptrdiff_t(voiceCount_),
                  voices_.begin() + ptrdiff_t(v));
        // v stays put, as the next voice has just moved into this slot.
        --voiceCount_;
      } else {
        ++v;
      }
    }
    if (volume < kFullVolume) {
      // Scaling first saves peaks: a sum of 40000 at volume 64 becomes 20000, where clipping first
      // would leave 16383.
      for (size_t k = 0; k < n; ++k) sum[k] = int32_t(int64_t(sum[k]) * volume / kFullVolume);
    }
    for (size_t k = 0; k < n; ++k) out[done + k] = int16_t(std::clamp(sum[k], -32768, 32767));
    done += n;
  }
}

}  // namespace varleto
