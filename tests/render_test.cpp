#include "extract/render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo_archive.h"
#include "test_support.h"

namespace kelbo {
namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// A stretch of the output: archive bytes [from_byte, to_byte), faded or not.
struct Span {
  int64_t from_byte;
  int64_t to_byte;
  bool faded;
};

struct Rendered {
  RenderResult result;
  std::vector<std::byte> file;
};

// Renders `track_index` from `archive` into a file and reads it back. The
// buffer starts out full of a pattern no archive frame has, so any buffer
// content that leaks into the file shows.
Rendered render(const test::TempDir& dir, const std::filesystem::path& archive_path,
                int track_index, const RunOptions& options,
                const volatile std::sig_atomic_t* stop_flag = nullptr) {
  std::vector<std::byte> buffer(k_bytes_per_second, std::byte{0xAA});
  const File archive(std::fopen(archive_path.string().c_str(), "rb"));
  const std::filesystem::path out_path = dir / "out.wav";
  Rendered rendered;
  {
    const File output(std::fopen(out_path.string().c_str(), "wb"));
    const RenderIo io{archive.get(), output.get(), ChunkBuffer(buffer.data(), buffer.size()),
                      stop_flag};
    rendered.result =
        render_track(io, k_track_table[static_cast<std::size_t>(track_index)], options);
  }
  rendered.file = test::read_bytes(out_path);
  std::filesystem::remove(out_path);
  return rendered;
}

// Checks that the audio after the header is exactly `spans` of a position
// archive, each faded frame scaled by its gain at its index within the span.
void expect_audio(const std::vector<std::byte>& file, const std::vector<Span>& spans,
                  const RunOptions& options) {
  int64_t expected_bytes = 0;
  for (const Span& s : spans) {
    expected_bytes += s.to_byte - s.from_byte;
  }
  ASSERT_EQ(file.size(), static_cast<std::size_t>(44 + expected_bytes));
  EXPECT_EQ(test::u32_at(file, 40), static_cast<uint32_t>(expected_bytes));
  EXPECT_EQ(test::u32_at(file, 4), static_cast<uint32_t>(expected_bytes + 36));

  const auto curve = static_cast<FadeCurve>(options.pattern);
  const int32_t span_frames = (options.fade < 0 ? -options.fade : options.fade) * 44'100;
  std::size_t at = 44;
  int64_t mismatches = 0;
  std::string first_mismatch;
  for (const Span& s : spans) {
    for (int64_t byte = s.from_byte; byte < s.to_byte; byte += 4, at += 4) {
      std::array<std::byte, 4> source{};
      demo::fill_position_frames(source, byte);
      int16_t left = static_cast<int16_t>(std::to_integer<uint16_t>(source[0]) |
                                          (std::to_integer<uint16_t>(source[1]) << 8));
      int16_t right = static_cast<int16_t>(std::to_integer<uint16_t>(source[2]) |
                                           (std::to_integer<uint16_t>(source[3]) << 8));
      if (s.faded) {
        const auto frame_index = static_cast<int32_t>((byte - s.from_byte) / 4);
        const double gain = fade_gain(curve, frame_index, span_frames);
        left = scale_sample(left, gain);
        right = scale_sample(right, gain);
      }
      if (test::s16_at(file, at) != left || test::s16_at(file, at + 2) != right) {
        if (mismatches++ == 0) {
          first_mismatch =
              "output byte " + std::to_string(at) + " (archive byte " + std::to_string(byte) + ")";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at " << first_mismatch;
}

TEST(RenderTrack, WritesHeaderPassesAndFadeSpans) {
  const test::TempDir dir;
  const auto archive = dir / "kelbo.dat";
  test::write_position_archive(archive, {0});
  // Track 1: offset 16, loop 874768, end 12542992; 5 s = 882000 bytes.
  struct Case {
    const char* name;
    RunOptions options;
    std::vector<Span> spans;
  } const cases[] = {
      // 72 and 67 chunks, each pass ending in a short one; no fade, whatever
      // the pattern says.
      {"two passes", {2, 0, 3, 0, 7}, {{16, 12542992, false}, {874768, 12542992, false}}},
      {"fade over the tail", {1, 5, 0, 0, 7}, {{16, 11660992, false}, {11660992, 12542992, true}}},
      {"fade over an extension",
       {1, -5, 3, 0, 7},
       {{16, 12542992, false}, {874768, 1756768, true}}},
      {"tail fade of a later pass",
       {3, 5, 2, 0, 7},
       {{16, 12542992, false},
        {874768, 12542992, false},
        {874768, 11660992, false},
        {11660992, 12542992, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered rendered = render(dir, archive, 0, c.options);
    EXPECT_TRUE(rendered.result.ok());
    EXPECT_EQ(rendered.result.missing_bytes, 0);
    expect_audio(rendered.file, c.spans, c.options);
  }
}

TEST(RenderTrack, DataLengthMatchesTheAnnouncedFigures) {
  EXPECT_EQ(track_data_bytes(k_track_table[0], {2, 0, 0, 0, 7}), 24'211'200);
  EXPECT_EQ(track_data_bytes(k_track_table[0], {1, 5, 0, 0, 7}), 12'542'976);
  EXPECT_EQ(track_data_bytes(k_track_table[0], {1, -5, 0, 0, 7}), 13'424'976);
  EXPECT_EQ(track_data_bytes(k_track_table[5], {10, -30, 0, 0, 7}), 282'405'600);
}

TEST(RenderTrack, ShortArchiveYieldsSilenceAndFullLength) {
  const test::TempDir dir;
  const auto archive = dir / "kelbo.dat";
  // The archive stops 100,000 bytes into track 1's loop body.
  const int64_t archive_bytes = 974'768;
  test::write_position_archive(archive, {0}, archive_bytes);
  const RunOptions options{2, 0, 0, 0, 7};
  const Rendered rendered = render(dir, archive, 0, options);
  EXPECT_TRUE(rendered.result.ok());
  EXPECT_EQ(rendered.result.missing_bytes,
            (12'542'992 - archive_bytes) + (12'542'992 - archive_bytes));
  ASSERT_EQ(rendered.file.size(), 44U + 24'211'200U);
  // Present bytes come through; every missing byte is zero, never stale
  // buffer content.
  std::vector<std::byte> expected(44 + 24'211'200, std::byte{0});
  demo::fill_position_frames(std::span(expected).subspan(44, archive_bytes - 16), 16);
  demo::fill_position_frames(std::span(expected).subspan(44 + 12'542'976, 100'000), 874'768);
  EXPECT_TRUE(std::equal(expected.begin() + 44, expected.end(), rendered.file.begin() + 44));
}

TEST(RenderTrack, StopFlagEndsTheRenderBeforeTheNextChunk) {
  const test::TempDir dir;
  const auto archive = dir / "kelbo.dat";
  test::write_position_archive(archive, {6});
  const volatile std::sig_atomic_t stop = 2;
  const Rendered rendered = render(dir, archive, 6, {2, 0, 0, 0, 7}, &stop);
  EXPECT_EQ(rendered.result.error, RenderError::interrupted);
  EXPECT_EQ(rendered.file.size(), 44U);
}

}  // namespace
}  // namespace kelbo
