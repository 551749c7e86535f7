#include "video/encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sysfiles/durable_file.h"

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

// A failure of FFmpeg as words.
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

// The sample formats an encoder takes, ended by AV_SAMPLE_FMT_NONE (null:
// any). FFmpeg 7.1 asks for them through a function and deprecates the
// field.
const AVSampleFormat* sampleFormatsOf(const AVCodecContext* context, const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* formats = nullptr;
  int count = 0;
  if (avcodec_get_supported_config(context, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &formats,
                                   &count) < 0)
    return nullptr;
  return static_cast<const AVSampleFormat*>(formats);
#else
  (void)context;
  return codec->sample_fmts;
#endif
}

}  // namespace

uint64_t keyFrameEvery(VideoFormat format) {
  // A lossless key frame is large: fewer of them keep the file within a
  // megabyte a second.
  return format == VideoFormat::kMkv ? 10 * kFps : 4 * kFps;
}

struct PictureEncoder::Impl {
  VideoSettings settings;
  AVCodecContext* codec = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* toYuv = nullptr;
  std::vector<uint32_t> scaled;    // the frame at the video's size, BGR0
  std::vector<AVPacket*> packets;  // encoded, not yet in the file
  int64_t next = 0;                // the next frame's number in the video
  int64_t given = 0;
  int width = 0, height = 0;

  ~Impl() {
    for (AVPacket*& p : packets) av_packet_free(&p);
    avcodec_free_context(&codec);
    av_frame_free(&picture);
    av_packet_free(&packet);
    sws_freeContext(toYuv);
  }

  bool drain(std::string* error) {
    while (true) {
      const int got = avcodec_receive_packet(codec, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        *error = "cannot encode the video's pictures: " + avError(got);
        return false;
      }
      packets.push_back(av_packet_clone(packet));
      av_packet_unref(packet);
    }
  }

  bool send(AVFrame* frame, std::string* error) {
    const int got = avcodec_send_frame(codec, frame);
    if (got < 0) {
      *error = "cannot encode the video's pictures: " + avError(got);
      return false;
    }
    return drain(error);
  }
};

PictureEncoder::PictureEncoder() = default;
PictureEncoder::~PictureEncoder() = default;

bool PictureEncoder::open(const VideoSettings& settings, int64_t firstFrame, int threads,
                          std::string* error) {
  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  m.settings = settings;
  m.next = firstFrame;
  m.width = kSurfaceWidth * settings.scale;
  m.height = kSurfaceHeight * settings.scale;
  const Codecs c = codecsOf(settings.format);
  const AVCodec* codec = avcodec_find_encoder_by_name(c.video);
  if (!codec) {
    *error = std::string("the video encoder ") + c.video +
             " is missing from the FFmpeg libraries found; install Debian's (tools/setup-debian)";
    return false;
  }
  AVCodecContext* v = m.codec = avcodec_alloc_context3(codec);
  v->width = m.width;
  v->height = m.height;
  v->time_base = AVRational{1, kFps};
  v->framerate = AVRational{kFps, 1};
  v->gop_size = int(keyFrameEvery(settings.format));
  v->thread_count = threads;
  // Stretches follow one another in one stream: no picture refers to a
  // later one, so that every packet's decoding time is its showing time.
  v->max_b_frames = 0;
  const bool lossless = settings.format == VideoFormat::kMkv;
  const bool halfColour = settings.scale % 2 == 0;
  v->pix_fmt = lossless ? AV_PIX_FMT_BGR0 : halfColour ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
  if (!lossless) {
    // BT.601 in the video range, as libswscale converts by default.
    v->colorspace = AVCOL_SPC_SMPTE170M;
    v->color_primaries = AVCOL_PRI_SMPTE170M;
    v->color_trc = AVCOL_TRC_SMPTE170M;
    v->color_range = AVCOL_RANGE_MPEG;
  }
  // Matroska and MP4 keep the codec's headers once, in the container.
  if (settings.format != VideoFormat::kWebm) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  switch (settings.format) {
    case VideoFormat::kWebm:
      // libvpx's fastest way, which still keeps each picture above 38 dB
      // against its frame (measured on recorded games).
      av_dict_set(&opts, "deadline", "realtime", 0);
      av_dict_set(&opts, "cpu-used", "8", 0);
      av_dict_set(&opts, "crf", "30", 0);
      av_dict_set(&opts, "b", "0", 0);
      av_dict_set(&opts, "row-mt", "1", 0);
      av_dict_set(&opts, "lag-in-frames", "0", 0);
      break;
    case VideoFormat::kMp4:
      av_dict_set(&opts, "preset", "veryfast", 0);
      av_dict_set(&opts, "crf", "18", 0);
      break;
    case VideoFormat::kMkv:
      av_dict_set(&opts, "preset", "fast", 0);
      av_dict_set(&opts, "qp", "0", 0);
      break;
  }
  const int got = avcodec_open2(v, codec, &opts);
  av_dict_free(&opts);
  if (got < 0) {
    *error = std::string("cannot start the video encoder ") + c.video + ": " + avError(got);
    return false;
  }
  m.packet = av_packet_alloc();
  m.picture = av_frame_alloc();
  m.picture->format = v->pix_fmt;
  m.picture->width = m.width;
  m.picture->height = m.height;
  if (!m.packet || av_frame_get_buffer(m.picture, 0) < 0) {
    *error = "cannot make a picture of " + std::to_string(m.width) + " x " +
             std::to_string(m.height) + " for the video: out of memory";
    return false;
  }
  if (!lossless) {
    if (settings.scale > 1) m.scaled.assign(size_t(m.width) * size_t(m.height), 0);
    m.toYuv = sws_getContext(m.width, m.height, AV_PIX_FMT_BGR0, m.width, m.height, v->pix_fmt,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                             nullptr);
    if (!m.toYuv) {
      *error = "cannot convert the frames' colours for the video";
      return false;
    }
  }
  return true;
}

bool PictureEncoder::add(const Surface& frame, std::string* error) {
  Impl& m = *impl_;
  if (av_frame_make_writable(m.picture) < 0) {
    *error = "cannot make a picture for the video: out of memory";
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
        for (int k = 0; k < s; ++k) out[x * s + k] = row[x];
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
  // The first of a stretch is a key frame, so that it follows any other.
  m.picture->pict_type = m.given == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m.picture->pts = m.next++;
  ++m.given;
  return m.send(m.picture, error);
}

void PictureEncoder::close() {
  impl_.reset();
}

bool PictureEncoder::finish(std::string* error) {
  Impl& m = *impl_;
  if (!m.send(nullptr, error)) return false;
  // Only the packets are needed from here on.
  avcodec_free_context(&m.codec);
  av_frame_free(&m.picture);
  sws_freeContext(m.toYuv);
  m.toYuv = nullptr;
  m.scaled = {};
  return true;
}

struct VideoWriter::Impl {
  std::string path;
  VideoSettings settings;
  DurableStream file;
  int writeErrno = 0;
  uint64_t written = 0;

  AVFormatContext* container = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  SwrContext* toSamples = nullptr;
  std::vector<int16_t> pending;  // sound not yet in an encoder frame
  int soundFrame = 1024;         // the sound encoder's frame
  bool shortLast = true;         // it takes a shorter last frame
  int64_t samplesIn = 0;

  ~Impl() { close(); }

  void close() {
    avcodec_free_context(&audio);
    av_frame_free(&sound);
    av_packet_free(&packet);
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

bool openAudio(const Codecs& c, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(c.audio);
  if (!codec) {
    *error = std::string("the sound encoder ") + c.audio +
             " is missing from the FFmpeg libraries found; install Debian's (tools/setup-debian)";
    return false;
  }
  audio = avcodec_alloc_context3(codec);
  audio->sample_rate = kRate;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&audio->ch_layout, &stereo);
  audio->time_base = AVRational{1, kRate};
  audio->bit_rate = c.audioBitRate;
  // The codec's own format, 16-bit whole samples where it takes them.
  const AVSampleFormat* formats = sampleFormatsOf(audio, codec);
  audio->sample_fmt = formats ? formats[0] : AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = formats; f && *f != AV_SAMPLE_FMT_NONE; ++f)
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

  if (audio->frame_size > 0) soundFrame = audio->frame_size;
  shortLast = (codec->capabilities &
               (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
  sound = av_frame_alloc();
  sound->format = audio->sample_fmt;
  av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
  sound->sample_rate = kRate;
  sound->nb_samples = soundFrame;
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
  pending.reserve(size_t(soundFrame) * 2 * 4);
  return true;
}

bool write(AVPacket* p, AVRational from, AVStream* stream, std::string* error) {
  av_packet_rescale_ts(p, from, stream->time_base);
  p->stream_index = stream->index;
  const int put = av_interleaved_write_frame(container, p);
  if (put < 0) {
    *error = failure("write", put);
    return false;
  }
  return true;
}

bool drainSound(std::string* error) {
  while (true) {
    const int got = avcodec_receive_packet(audio, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) {
      *error = failure("encode the sound", got);
      return false;
    }
    if (!write(packet, audio->time_base, audioStream, error)) return false;
  }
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
  const int got = avcodec_send_frame(audio, sound);
  if (got < 0) {
    *error = failure("encode the sound", got);
    return false;
  }
  return drainSound(error);
}
};  // namespace varleto

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

uint64_t VideoWriter::bytes() const {
  return impl_ ? impl_->written : 0;
}

bool VideoWriter::open(const std::string& path, const VideoSettings& settings, std::string* error) {
  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  m.path = path;
  m.settings = settings;
  av_log_set_level(AV_LOG_ERROR);
  const Codecs c = codecsOf(settings.format);
  // The pictures' stream takes its parameters (the codec's headers among
  // them) from an encoder like those that will make them.
  PictureEncoder probe;
  if (!probe.open(settings, 0, 1, error)) {
    *error += " (" + path + ")";
    impl_.reset();
    return false;
  }
  int why = 0;
  if (!m.file.open(path.c_str(), &why)) {
    *error = "cannot write the video " + path + ": " + std::strerror(why) +
             "; check that the folder exists and is writable";
    impl_.reset();
    return false;
  }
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
  m.videoStream = avformat_new_stream(m.container, nullptr);
  m.videoStream->time_base = AVRational{1, kFps};
  m.videoStream->avg_frame_rate = AVRational{kFps, 1};
  avcodec_parameters_from_context(m.videoStream->codecpar, probe.impl_->codec);
  if (!m.openAudio(c, error)) {
    impl_.reset();
    return false;
  }
  AVDictionary* muxing = nullptr;
  if (settings.format == VideoFormat::kMp4 && m.file.seekable()) {
    // The index before the pictures, so that a player starts before the
    // whole file is there: the muxer reads the file back to move it, by
    // the name it is being written under.
    av_dict_set(&muxing, "movflags", "+faststart", 0);
    m.container->url = av_strdup(m.file.writing());
  }
  got = avformat_write_header(m.container, &muxing);
  av_dict_free(&muxing);
  if (got < 0) {
    *error = m.failure("start the container", got);
    impl_.reset();
    return false;
  }
  return true;
}

bool VideoWriter::addSound(const int16_t* samples, size_t frames, std::string* error) {
  Impl& m = *impl_;
  m.pending.insert(m.pending.end(), samples, samples + frames * 2);
  while (m.pending.size() >= size_t(m.soundFrame) * 2)
    if (!m.encodeSound(m.soundFrame, error)) return false;
  return true;
}

bool VideoWriter::addPictures(PictureEncoder& pictures, std::string* error) {
  Impl& m = *impl_;
  PictureEncoder::Impl& p = *pictures.impl_;
  bool ok = true;
  for (AVPacket*& packet : p.packets) {
    ok = ok && m.write(packet, AVRational{1, kFps}, m.videoStream, error);
    av_packet_free(&packet);
  }
  p.packets.clear();
  return ok;
}

bool VideoWriter::finish(std::string* error) {
  Impl& m = *impl_;
  // The sound ends with the last frame: what is left of it goes in a last,
  // shorter frame (filled out with silence for a codec that takes none).
  if (!m.pending.empty()) {
    const int left = int(m.pending.size() / 2);
    if (!m.shortLast) m.pending.resize(size_t(m.soundFrame) * 2, 0);
    if (!m.encodeSound(m.shortLast ? left : m.soundFrame, error)) return false;
  }
  const int flushed = avcodec_send_frame(m.audio, nullptr);
  if (flushed < 0 && flushed != AVERROR_EOF) {
    *error = m.failure("encode the sound", flushed);
    return false;
  }
  if (!m.drainSound(error)) return false;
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

void VideoWriter::abandon() {
  if (!impl_) return;
  impl_->close();
  impl_->file.abandon();
  impl_.reset();
}

}  // namespace varleto
