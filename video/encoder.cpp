#include "video/encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "session/durable_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace varleto {

namespace {

constexpr int kFps = 60;
constexpr int kRate = 48000;
// A key frame every 4 seconds: players seek to within that.
constexpr int kKeyFrameEvery = 4 * kFps;

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct Codecs {
  const char* container;
  const char* video;
  const char* audio;
  int64_t audioBitRate;
};

Codecs codecsOf(VideoFormat format) {
  switch (format) {
    case VideoFormat::kWebm:
      return {"webm", "libvpx-vp9", "libopus", 128000};
    case VideoFormat::kMp4:
      return {"mp4", "libx264", "aac", 192000};
    case VideoFormat::kMkv:
      return {"matroska", "libx264rgb", "flac", 0};
  }
  return {};
}

}  // namespace

std::optional<VideoFormat> videoFormatOf(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "webm") return VideoFormat::kWebm;
  if (ext == "mp4") return VideoFormat::kMp4;
  if (ext == "mkv") return VideoFormat::kMkv;
  return std::nullopt;
}

struct VideoEncoder::Impl {
  std::string path;
  VideoSettings settings;
  DurableStream file;
  int writeErrno = 0;
  uint64_t written = 0;

  AVFormatContext* container = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* toYuv = nullptr;
  SwrContext* toSamples = nullptr;
  bool headerWritten = false;

  std::vector<uint32_t> scaled;  // the frame at the video's size, BGR0
  std::vector<int16_t> pending;  // sound not yet in an encoder frame
  int64_t framesIn = 0;          // video frames given
  int64_t samplesIn = 0;         // sound frames given to the encoder
  int width = 0, height = 0;

  ~Impl() { close(); }

  void close() {
    if (container && headerWritten) {
      // Nothing more goes out: the trailer of a dropped file is not needed.
    }
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    sws_freeContext(toYuv);
    toYuv = nullptr;
    swr_free(&toSamples);
    if (container) {
      avformat_free_context(container);
      container = nullptr;
    }
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int writeOut(void* opaque, const uint8_t* buf, int size){
#else
  static int writeOut(void* opaque, uint8_t* buf, int size) {
#endif
      Impl* self = static_cast<Impl*>(opaque);
  int why = 0;
  if (!self->file.write(buf, size_t(size), &why)) {
    self->writeErrno = why;
    return AVERROR(why ? why : EIO);
  }
  self->written += uint64_t(size);
  return size;
} static int readIn(void* opaque, uint8_t* buf, int size) {
  const long long n = static_cast<Impl*>(opaque)->file.read(buf, size_t(size));
  if (n < 0) return AVERROR(errno);
  return n == 0 ? AVERROR_EOF : int(n);
}
static int64_t seekTo(void* opaque, int64_t offset, int whence) {
  DurableStream& f = static_cast<Impl*>(opaque)->file;
  if (whence & AVSEEK_SIZE) {
    const int64_t here = f.seek(0, SEEK_CUR);
    const int64_t end = f.seek(0, SEEK_END);
    if (here < 0 || f.seek(here, SEEK_SET) < 0) return -1;
    return end;
  }
  return f.seek(offset, whence & ~AVSEEK_FORCE);
}

std::string failure(const std::string& what, int code) {
  if (writeErrno)
    return "cannot write the video " + path + ": " + std::strerror(writeErrno) +
           "; check that the disk has room";
  return "cannot " + what + " for the video " + path + ": " + avError(code);
}

bool openVideo(const Codecs& c, int threads, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(c.video);
  if (!codec) {
    *error = std::string("the video encoder ") + c.video +
             " is missing from this FFmpeg; install Debian's libavcodec59 (or later)";
    return false;
  }
  video = avcodec_alloc_context3(codec);
  video->width = width;
  video->height = height;
  video->time_base = AVRational{1, kFps};
  video->framerate = AVRational{kFps, 1};
  video->gop_size = kKeyFrameEvery;
  video->thread_count = threads;
  const bool lossless = settings.format == VideoFormat::kMkv;
  const bool halfColour = settings.scale % 2 == 0;
  video->pix_fmt = lossless     ? AV_PIX_FMT_BGR0
                   : halfColour ? AV_PIX_FMT_YUV420P
                                : AV_PIX_FMT_YUV444P;
  if (!lossless) {
    // BT.601 in the video range, as libswscale converts by default.
    video->colorspace = AVCOL_SPC_SMPTE170M;
    video->color_primaries = AVCOL_PRI_SMPTE170M;
    video->color_trc = AVCOL_TRC_SMPTE170M;
    video->color_range = AVCOL_RANGE_MPEG;
  }
  if (container->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  switch (settings.format) {
    case VideoFormat::kWebm:
      // The fastest of libvpx's ways that still keeps each frame's
      // pictures sharp: measured, 38 dB and more against the frames.
      av_dict_set(&opts, "deadline", "realtime", 0);
      av_dict_set(&opts, "cpu-used", "8", 0);
      av_dict_set(&opts, "crf", "30", 0);
      av_dict_set(&opts, "b", "0", 0);
      av_dict_set(&opts, "row-mt", "1", 0);
      av_dict_set(&opts, "tile-columns", "1", 0);
      break;
    case VideoFormat::kMp4:
      av_dict_set(&opts, "preset", "veryfast", 0);
      av_dict_set(&opts, "crf", "18", 0);
      break;
    case VideoFormat::kMkv:
      av_dict_set(&opts, "preset", "veryfast", 0);
      av_dict_set(&opts, "qp", "0", 0);
      break;
  }
  const int got = avcodec_open2(video, codec, &opts);
  av_dict_free(&opts);
  if (got < 0) {
    *error = failure(std::string("start the encoder ") + c.video, got);
    return false;
  }
  videoStream = avformat_new_stream(container, nullptr);
  videoStream->time_base = video->time_base;
  videoStream->avg_frame_rate = video->framerate;
  avcodec_parameters_from_context(videoStream->codecpar, video);

  picture = av_frame_alloc();
  picture->format = video->pix_fmt;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture, 0) < 0) {
    *error = "cannot make a picture of " + std::to_string(width) + " x " + std::to_string(height) +
             " for the video " + path + ": out of memory";
    return false;
  }
  if (settings.scale > 1 && !lossless) scaled.assign(size_t(width) * size_t(height), 0);
  if (!lossless) {
    toYuv = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, video->pix_fmt,
                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                           nullptr);
    if (!toYuv) {
      *error = "cannot convert the frames' colours for the video " + path;
      return false;
    }
  }
  return true;
}

bool openAudio(const Codecs& c, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(c.audio);
  if (!codec) {
    *error = std::string("the sound encoder ") + c.audio +
             " is missing from this FFmpeg; install Debian's libavcodec59 (or later)";
    return false;
  }
  audio = avcodec_alloc_context3(codec);
  audio->sample_rate = kRate;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&audio->ch_layout, &stereo);
  audio->time_base = AVRational{1, kRate};
  audio->bit_rate = c.audioBitRate;
  // The codec's own format, 16-bit whole samples where it takes them.
  audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) audio->sample_fmt = AV_SAMPLE_FMT_S16;
  if (container->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int got = avcodec_open2(audio, codec, nullptr);
  if (got < 0) {
    *error = failure(std::string("start the encoder ") + c.audio, got);
    return false;
  }
  audioStream = avformat_new_stream(container, nullptr);
  audioStream->time_base = audio->time_base;
  avcodec_parameters_from_context(audioStream->codecpar, audio);

  const int size = audio->frame_size > 0 ? audio->frame_size : 1024;
  sound = av_frame_alloc();
  sound->format = audio->sample_fmt;
  av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
  sound->sample_rate = kRate;
  sound->nb_samples = size;
  if (av_frame_get_buffer(sound, 0) < 0) {
    *error = "cannot make a sound frame for the video " + path + ": out of memory";
    return false;
  }
  if (swr_alloc_set_opts2(&toSamples, &audio->ch_layout, audio->sample_fmt, kRate,
                          &audio->ch_layout, AV_SAMPLE_FMT_S16, kRate, 0, nullptr) < 0 ||
      swr_init(toSamples) < 0) {
    *error = "cannot convert the sound for the video " + path;
    return false;
  }
  pending.reserve(size_t(size) * 2 * 4);
  return true;
}

// Everything the encoder has ready goes into the container.
bool drain(AVCodecContext* codec, AVStream* stream, std::string* error) {
  while (true) {
    const int got = avcodec_receive_packet(codec, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) {
      *error = failure("encode", got);
      return false;
    }
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int put = av_interleaved_write_frame(container, packet);
    if (put < 0) {
      *error = failure("write", put);
      return false;
    }
  }
}

bool send(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string* error) {
  const int got = avcodec_send_frame(codec, frame);
  if (got < 0) {
    *error = failure("encode", got);
    return false;
  }
  return drain(codec, stream, error);
}

bool encodeSound(int frames, std::string* error) {
  if (av_frame_make_writable(sound) < 0) {
    *error = "cannot make a sound frame for the video " + path + ": out of memory";
    return false;
  }
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pending.data())};
  if (swr_convert(toSamples, sound->data, frames, in, frames) != frames) {
    *error = "cannot convert the sound for the video " + path;
    return false;
  }
  sound->nb_samples = frames;
  sound->pts = samplesIn;
  samplesIn += frames;
  pending.erase(pending.begin(), pending.begin() + ptrdiff_t(frames) * 2);
  return send(audio, audioStream, sound, error);
}
};  // namespace varleto

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

uint64_t VideoEncoder::bytes() const {
  return impl_ ? impl_->written : 0;
}

bool VideoEncoder::open(const std::string& path, const VideoSettings& settings,
                        std::string* error) {
  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  m.path = path;
  m.settings = settings;
  m.width = kSurfaceWidth * settings.scale;
  m.height = kSurfaceHeight * settings.scale;
  av_log_set_level(AV_LOG_ERROR);
  const Codecs c = codecsOf(settings.format);
  int why = 0;
  if (!m.file.open(path.c_str(), &why)) {
    *error = "cannot write the video " + path + ": " + std::strerror(why) +
             "; check that the folder exists and is writable";
    impl_.reset();
    return false;
  }
  const int threads = settings.threads > 0 ? settings.threads
                                           : int(std::max(1u, std::thread::hardware_concurrency()));
  int got = avformat_alloc_output_context2(&m.container, nullptr, c.container, nullptr);
  if (got < 0 || !m.container) {
    *error = m.failure(std::string("start the container ") + c.container, got);
    impl_.reset();
    return false;
  }
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  m.io = avio_alloc_context(buffer, kBuffer, 1, &m, &Impl::readIn, &Impl::writeOut,
                            m.file.seekable() ? &Impl::seekTo : nullptr);
  if (!m.io) {
    av_free(buffer);
    *error = "cannot start writing the video " + path + ": out of memory";
    impl_.reset();
    return false;
  }
  m.io->seekable = m.file.seekable() ? AVIO_SEEKABLE_NORMAL : 0;
  m.container->pb = m.io;
  m.container->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  m.packet = av_packet_alloc();
  if (!m.openVideo(c, std::min(threads, 16), error) || !m.openAudio(c, error)) {
    impl_.reset();
    return false;
  }
  AVDictionary* opts = nullptr;
  got = avformat_write_header(m.container, &opts);
  av_dict_free(&opts);
  if (got < 0) {
    *error = m.failure("start the container", got);
    impl_.reset();
    return false;
  }
  m.headerWritten = true;
  return true;
}

bool VideoEncoder::addFrame(const Surface& frame, std::string* error) {
  Impl& m = *impl_;
  if (av_frame_make_writable(m.picture) < 0) {
    *error = "cannot make a picture for the video " + m.path + ": out of memory";
    return false;
  }
  const int s = m.settings.scale;
  const Pixel* src = frame.pixels();
  // Every game pixel an s x s block, in BGR0 (the surface's own order).
  auto widen = [&](uint8_t* dst, int stride) {
    for (int y = 0; y < kSurfaceHeight; ++y) {
      const Pixel* row = src + size_t(y) * kSurfaceWidth;
      auto* out = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(s) * size_t(stride));
      for (int x = 0; x < kSurfaceWidth; ++x)
        for (int k = 0; k < s; ++k) out[x * s + k] = row[x] | 0xFF000000u;
      for (int k = 1; k < s; ++k)
        std::memcpy(dst + (size_t(y) * size_t(s) + size_t(k)) * size_t(stride), out,
                    size_t(m.width) * 4);
    }
  };
  if (m.settings.format == VideoFormat::kMkv) {
    widen(m.picture->data[0], m.picture->linesize[0]);
  } else {
    const uint8_t* in[1];
    int inStride[1];
    if (s == 1) {
      in[0] = reinterpret_cast<const uint8_t*>(src);
      inStride[0] = kSurfaceWidth * 4;
    } else {
      widen(reinterpret_cast<uint8_t*>(m.scaled.data()), m.width * 4);
      in[0] = reinterpret_cast<const uint8_t*>(m.scaled.data());
      inStride[0] = m.width * 4;
    }
    sws_scale(m.toYuv, in, inStride, 0, m.height, m.picture->data, m.picture->linesize);
  }
  m.picture->pts = m.framesIn++;
  return m.send(m.video, m.videoStream, m.picture, error);
}

bool VideoEncoder::addSound(const int16_t* samples, size_t frames, std::string* error) {
  Impl& m = *impl_;
  m.pending.insert(m.pending.end(), samples, samples + frames * 2);
  const size_t size =
      size_t(m.sound->nb_samples > 0 && m.audio->frame_size > 0 ? m.audio->frame_size : 1024);
  while (m.pending.size() >= size * 2)
    if (!m.encodeSound(int(size), error)) return false;
  return true;
}

bool VideoEncoder::finish(std::string* error) {
  Impl& m = *impl_;
  // The sound ends with the last frame: what is left of it goes in a short
  // last frame.
  if (!m.pending.empty() && !m.encodeSound(int(m.pending.size() / 2), error)) return false;
  if (!m.send(m.video, m.videoStream, nullptr, error) ||
      !m.send(m.audio, m.audioStream, nullptr, error))
    return false;
  const int got = av_write_trailer(m.container);
  avio_flush(m.io);
  if (got < 0 || m.io->error < 0 || m.writeErrno) {
    *error = m.failure("finish", got < 0 ? got : m.io->error);
    return false;
  }
  int why = 0;
  if (!m.file.commit(&why)) {
    *error = "cannot write the video " + m.path + ": " + std::strerror(why) +
             "; check that the disk has room";
    return false;
  }
  m.close();
  return true;
}

void VideoEncoder::abandon() {
  if (!impl_) return;
  impl_->close();
  impl_->file.abandon();
  impl_.reset();
}

}  // namespace varleto
