/*
 * Opens audio files through SDL_mixer, libvorbisfile and libopusfile and returns plain structs,
 * with failures reported as text in `error`. Both decoders work alike: open, take the reported
 * length, then read chunks until the library returns zero for the end or a negative code for an
 * error. Samples gathered before a decoding error stay in the result. The loop lookup needs a live
 * SdlMixer whose open() is true.
 */
#include "lossy_readers.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstdlib>

namespace kelbo::test {

SdlLoop sdl_mixer_loop(const std::filesystem::path& path) {
  SdlLoop loop;
  Mix_Music* music = Mix_LoadMUS(path.c_str());
  if (music == nullptr) {
    loop.error = path.string() + ": " + Mix_GetError();
    return loop;
  }
  loop.start_seconds = Mix_GetMusicLoopStartTime(music);
  loop.length_seconds = Mix_GetMusicLoopLengthTime(music);
  Mix_FreeMusic(music);
  return loop;
}

SdlMixer::SdlMixer() {
  // SDL picks its audio driver during SDL_Init, so this has to come first; the 1 replaces a value
  // already in the environment.
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // NOLINT(concurrency-mt-unsafe)
  open_ = SDL_Init(SDL_INIT_AUDIO) == 0 &&
          Mix_Init(MIX_INIT_OGG | MIX_INIT_OPUS | MIX_INIT_FLAC) != 0 &&
          Mix_OpenAudio(48'000, AUDIO_S16SYS, 2, 4096) == 0;
}

SdlMixer::~SdlMixer() {
  // Undoes the constructor's steps in reverse order.
  Mix_CloseAudio();
  Mix_Quit();
  SDL_Quit();
}

Decoded decode_vorbis(const std::filesystem::path& path) {
  Decoded decoded;
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) {
    decoded.error = path.string() + ": libvorbisfile cannot open it";
    return decoded;
  }
  decoded.reported_frames = ov_pcm_total(&file, -1);
  std::vector<char> buffer(1 << 16);
  int section = 0;
  for (;;) {
    const long bytes =
        ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &section);
    if (bytes <= 0) {
      if (bytes != 0) {
        decoded.error = path.string() + ": a decoding error (" + std::to_string(bytes) + ")";
      }
      break;
    }
    const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
    // ov_read counts bytes and may fill only part of the buffer: 4096 bytes are 2048 samples, or
    // 1024 stereo frames.
    decoded.samples.insert(decoded.samples.end(), samples,
                           samples + static_cast<std::size_t>(bytes) / 2);
  }
  ov_clear(&file);
  return decoded;
}

Decoded decode_opus(const std::filesystem::path& path) {
  Decoded decoded;
  int error = 0;
  OggOpusFile* file = op_open_file(path.c_str(), &error);
  if (file == nullptr) {
    decoded.error = path.string() + ": libopusfile cannot open it (" + std::to_string(error) + ")";
    return decoded;
  }
  decoded.reported_frames = op_pcm_total(file, -1);
  // The rate the audio was made at, though it is coded at 48 kHz.
  if (const OpusHead* head = op_head(file, -1); head->input_sample_rate != 44'100) {
    // By now reported_frames is set, but samples stays empty.
    decoded.error = path.string() + ": its header gives " +
                    std::to_string(head->input_sample_rate) + " Hz as the original rate";
    op_free(file);
    return decoded;
  }
  // 120 ms at 48 kHz, the longest an Opus packet decodes to, in stereo.
  std::vector<opus_int16> buffer(std::size_t{2} * 5760);
  for (;;) {
    // The size passed counts values over both channels, while the result counts frames per
    // channel: 960 frames mean 1920 values to copy.
    const int frames = op_read_stereo(file, buffer.data(), static_cast<int>(buffer.size()));
    if (frames <= 0) {
      if (frames != 0) {
        decoded.error = path.string() + ": a decoding error (" + std::to_string(frames) + ")";
      }
      break;
    }
    decoded.samples.insert(decoded.samples.end(), buffer.begin(),
                           buffer.begin() + std::ptrdiff_t{2} * frames);
  }
  op_free(file);
  return decoded;
}

}  // namespace kelbo::test
