// A run written as a video file with its sound, through FFmpeg's libraries:
// libavcodec encodes, libavformat puts the streams in their container,
// libswscale turns the frame's RGB into the codec's YUV, libswresample the
// samples into the codec's format. Every frame of the game becomes one
// video frame at 60 a second; the sound comes as 48 kHz stereo samples.
//
//   .webm  VP9 and Opus
//   .mp4   H.264 and AAC
//   .mkv   lossless: H.264 in RGB at quantiser 0, and FLAC
//
// The lossy pictures keep full colour resolution (4:4:4) at odd scales,
// where a game pixel does not cover whole 2 x 2 blocks, and take the usual
// 4:2:0 at even scales, where it does and halving the colour loses nothing.
// The file is written beside its name and put under it whole by finish().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/surface.h"
#include "session/cli.h"

namespace varleto {

// How many frames lie between two key frames (where a player can seek to).
uint64_t keyFrameEvery(VideoFormat format);

struct VideoSettings {
  VideoFormat format = VideoFormat::kWebm;
  int scale = 1;  // every game pixel a scale x scale block, 1 to 4
};

// The pictures of a stretch of frames, encoded on their own: the first a key
// frame, so that stretches encoded at once on several cores follow one
// another in one stream. Frames are numbered from firstFrame in the video.
class PictureEncoder {
 public:
  PictureEncoder();
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  // threads: the encoder's own (1 when stretches run side by side).
  bool open(const VideoSettings& settings, int64_t firstFrame, int threads, std::string* error);
  bool add(const Surface& frame, std::string* error);
  // The last pictures out of the encoder.
  bool finish(std::string* error);
  // Frees the encoder and what it holds.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class VideoWriter;
};

// The file: the container, the sound's encoder, and the pictures' packets
// as the picture encoders give them, stretch after stretch.
class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Opens the file beside path and starts the container. False with *error
  // one line.
  bool open(const std::string& path, const VideoSettings& settings, std::string* error);
  // The next sound: frames of interleaved 16-bit stereo at 48 kHz.
  bool addSound(const int16_t* samples, size_t frames, std::string* error);
  // The pictures the encoder has ready, taken out of it.
  bool addPictures(PictureEncoder& pictures, std::string* error);
  // Ends the sound, writes the container's index and puts the file under
  // its name. False with *error one line; the name is then left as it was.
  bool finish(std::string* error);
  // Drops what was written; the name is left as it was.
  void abandon();

  // The bytes written so far.
  uint64_t bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varleto
