// Ogg Vorbis and Opus files (and FLAC's loop tags) as real clients read
// them: the loop SDL_mixer finds in the tags, and the audio and length that
// libvorbisfile and libopusfile decode. Shared by the lossy formats' tests
// and the checker of files another build wrote (lossy_files_check.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelbo::test {

// The loop SDL_mixer 2.6 reads from a file's tags, in seconds (start,
// length), or {-1, -1} where it finds none; `error` says why the file could
// not be loaded.
struct SdlLoop {
  double start_seconds = -1;
  double length_seconds = -1;
  std::string error;
};
SdlLoop sdl_mixer_loop(const std::filesystem::path& path);

// SDL_mixer with its dummy audio driver, for one thread.
class SdlMixer {
 public:
  SdlMixer();
  ~SdlMixer();
  SdlMixer(const SdlMixer&) = delete;
  SdlMixer& operator=(const SdlMixer&) = delete;
  [[nodiscard]] bool open() const { return open_; }

 private:
  bool open_ = false;
};

// A file's decoded audio, interleaved stereo, at the rate it decodes to
// (44,100 Hz Vorbis, 48 kHz Opus), and the length its decoder reports
// ahead of decoding; `error` is empty unless the file could not be opened
// or decoded to its end.
struct Decoded {
  int64_t reported_frames = -1;
  std::vector<int16_t> samples;
  std::string error;
  [[nodiscard]] int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }
};
Decoded decode_vorbis(const std::filesystem::path& path);
Decoded decode_opus(const std::filesystem::path& path);

}  // namespace kelbo::test
