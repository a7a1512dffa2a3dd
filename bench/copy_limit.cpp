// The copy limit: the reads and writes of a kelbo2wav run (same ranges, same
// one-second chunks, same header) with no fade arithmetic and no checks.
// Used only to measure how close the tool comes to pure I/O.
//
//   copy_limit REPEAT FADE_SECONDS      (run in the archive's directory)
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extract/audio_format.h"
#include "extract/render.h"
#include "extract/track_table.h"
#include "extract/wav_header.h"

namespace {

void copy(std::FILE* in, std::FILE* out, long from, long to, std::vector<std::byte>& buffer) {
  for (long p = from; p < to; p += kelbo::k_bytes_per_second) {
    const auto n = static_cast<std::size_t>(std::min<long>(kelbo::k_bytes_per_second, to - p));
    std::fseek(in, p, SEEK_SET);
    const std::size_t got = std::fread(buffer.data(), 1, n, in);
    std::fwrite(buffer.data(), 1, got, out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kelbo::RunOptions options;
  options.repeat = argc > 1 ? static_cast<int32_t>(std::strtol(argv[1], nullptr, 10)) : 2;
  options.fade = argc > 2 ? static_cast<int32_t>(std::strtol(argv[2], nullptr, 10)) : 0;
  std::FILE* archive = std::fopen("kelbo.dat", "rb");
  if (archive == nullptr) {
    return 1;
  }
  std::vector<std::byte> buffer(static_cast<std::size_t>(kelbo::k_bytes_per_second));
  const long fade_bytes = long{options.fade} * kelbo::k_bytes_per_second;
  for (std::size_t i = 0; i < kelbo::k_track_table.size(); ++i) {
    const kelbo::TrackEntry& t = kelbo::k_track_table[i];
    std::FILE* out = std::fopen(std::string(kelbo::k_output_names[i]).c_str(), "wb");
    std::array<std::byte, kelbo::k_wav_header_bytes> header{};
    kelbo::write_wav_header(header, static_cast<uint32_t>(kelbo::track_data_bytes(t, options)));
    std::fwrite(header.data(), 1, header.size(), out);
    for (int pass = 0; pass < options.repeat; ++pass) {
      const bool last = pass == options.repeat - 1;
      copy(archive, out, pass == 0 ? t.offset : t.loop,
           last && fade_bytes > 0 ? t.end - fade_bytes : t.end, buffer);
    }
    if (fade_bytes > 0) {
      copy(archive, out, t.end - fade_bytes, t.end, buffer);
    } else if (fade_bytes < 0) {
      copy(archive, out, t.loop, t.loop - fade_bytes, buffer);
    }
    std::fclose(out);
  }
  std::fclose(archive);
  return 0;
}
