// --picture end to end: the cover as metaflac and ffprobe read it in FLAC,
// Ogg Vorbis and Opus, the very bytes given back by ffmpeg; WAV unchanged
// with a note; and the files that cannot be the cover refused before
// anything is written. The pictures are made by ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extract/formats/formats.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;

// A 1-frame picture of `size` ("6x4") from ffmpeg's colour source, in the
// format the name's extension and `pixel_format` choose.
void make_picture(const fs::path& path, const std::string& size, const std::string& pixel_format) {
  command_output("ffmpeg -v error -y -f lavfi -i color=red:s=" + size + " -frames:v 1 -pix_fmt " +
                 pixel_format + " '" + path.string() + "'");
  ASSERT_TRUE(fs::exists(path)) << path;
}

// The line of `text` that starts with `key` (after its indentation), without
// the key; empty where there is none.
std::string field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n  " + key);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t from = at + 3 + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

class PictureOption : public ::testing::Test {
 protected:
  void SetUp() override {
    write_position_archive(dir / "kelbo.dat", {1});
    make_picture(dir / "cover.png", "6x4", "rgb24");
    make_picture(dir / "cover.jpg", "8x6", "yuvj420p");
    make_picture(dir / "indexed.png", "4x2", "pal8");
  }
  TempDir dir;
};

TEST_F(PictureOption, ReadersShowTheFrontCoverInFlacOggVorbisAndOpus) {
  struct Case {
    const char* name;
    const char* format;
    const char* picture;
    const char* mime_type;
    const char* codec;  // as ffprobe names it
    const char* width;
    const char* height;
    const char* depth;           // bits per pixel, as metaflac shows it (FLAC only)
    const char* colors;          // the palette's entries, as metaflac shows them
    const char* comment_reader;  // Ogg: the program that lists the comments
  } cases[] = {
      {"FLAC, PNG", "flac", "cover.png", "image/png", "png", "6", "4", "24", "0 (unindexed)", ""},
      {"FLAC, JPEG", "flac", "cover.jpg", "image/jpeg", "mjpeg", "8", "6", "24", "0 (unindexed)",
       ""},
      {"FLAC, indexed PNG", "flac", "indexed.png", "image/png", "png", "4", "2", "8", "256", ""},
      {"Ogg Vorbis, JPEG", "ogg", "cover.jpg", "image/jpeg", "mjpeg", "8", "6", "", "",
       "vorbiscomment -l"},
      {"Opus, PNG", "opus", "cover.png", "image/png", "png", "6", "4", "", "", "opusinfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run =
        run_tool(dir.path(), {"-q", "T2", "1", std::string("--format=") + c.format,
                              std::string("--picture=") + c.picture, "--tag=ARTIST=Someone"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const fs::path file = dir / (std::string("vesk_02.") + c.format);

    // ffmpeg shows the picture as an attached picture stream...
    const std::string stream = command_output(
        "ffprobe -v error -select_streams v -show_entries "
        "stream=codec_name,width,height:stream_disposition=attached_pic "
        "-of csv=p=0 '" +
        file.string() + "'");
    EXPECT_EQ(stream, std::string(c.codec) + "," + c.width + "," + c.height + ",1\n");
    // ...and gives back the file's bytes.
    const fs::path copy = dir / (std::string("copy_") + c.picture);
    command_output("ffmpeg -v error -y -i '" + file.string() + "' -map 0:v -c copy -f image2 '" +
                   copy.string() + "'");
    EXPECT_EQ(read_bytes(copy), read_bytes(dir / c.picture));
    fs::remove(copy);

    if (std::string(c.format) == "flac") {
      const std::string block =
          command_output("metaflac --list --block-type=PICTURE '" + file.string() + "'");
      EXPECT_EQ(field(block, "type: 3"), " (Cover (front))") << block;
      EXPECT_EQ(field(block, "MIME type: "), c.mime_type);
      EXPECT_EQ(field(block, "description: "), "");
      EXPECT_EQ(field(block, "width: "), c.width);
      EXPECT_EQ(field(block, "height: "), c.height);
      EXPECT_EQ(field(block, "depth: "), c.depth);
      EXPECT_EQ(field(block, "colors: "), c.colors);
      EXPECT_EQ(field(block, "data length: "), std::to_string(fs::file_size(dir / c.picture)));
    } else {
      // The picture's comment comes after the user's tags.
      const std::string comments =
          command_output(std::string(c.comment_reader) + " '" + file.string() + "'");
      const std::size_t artist = comments.find("ARTIST=Someone");
      const std::size_t picture = comments.find("METADATA_BLOCK_PICTURE=");
      EXPECT_NE(artist, std::string::npos) << comments;
      EXPECT_NE(picture, std::string::npos) << comments;
      EXPECT_LT(artist, picture) << comments;
    }
    fs::remove(file);
  }
}

TEST_F(PictureOption, WavIsTheSameBytesWithANote) {
  const TempDir plain;
  write_position_archive(plain / "kelbo.dat", {1});
  const ToolRun without = run_tool(plain.path(), {"-q", "T2", "1"});
  ASSERT_EQ(without.exit_code, 0) << without.err;
  const ToolRun with = run_tool(dir.path(), {"-q", "T2", "1", "--picture=cover.png"});
  ASSERT_EQ(with.exit_code, 0) << with.err;
  EXPECT_EQ(with.err,
            "kelbo2wav: WAV has no place for a picture: --picture is written in FLAC, Ogg Vorbis "
            "and Opus only\n");
  EXPECT_EQ(read_bytes(dir / "vesk_02.wav"), read_bytes(plain / "vesk_02.wav"));
}

TEST_F(PictureOption, FilesThatCannotBeTheCoverAreRefusedBeforeAnythingIsWritten) {
  // A picture as large as a block holds, and a byte more (sparse files).
  fs::copy_file(dir / "cover.png", dir / "largest.png");
  fs::resize_file(dir / "largest.png", 16'777'174);
  fs::copy_file(dir / "cover.png", dir / "large.png");
  fs::resize_file(dir / "large.png", 16'777'175);
  // PNG's signature and the start of IHDR, cut short.
  std::vector<std::byte> cut = read_bytes(dir / "cover.png");
  cut.resize(20);
  write_bytes(dir / "cut.png", cut);
  write_bytes(dir / "cover.gif", {std::byte{'G'}, std::byte{'I'}, std::byte{'F'}, std::byte{'8'},
                                  std::byte{'9'}, std::byte{'a'}});
  fs::create_directory(dir / "folder.png");

  struct Case {
    const char* name;
    const char* picture;
    const char* err;
  } cases[] = {
      {"missing", "none.png",
       "kelbo2wav: cannot read --picture=none.png: No such file or directory\n"},
      {"a directory", "folder.png",
       "kelbo2wav: cannot read --picture=folder.png: Is a directory\n"},
      {"neither JPEG nor PNG", "cover.gif",
       "kelbo2wav: --picture=cover.gif is neither a JPEG nor a PNG picture\n"},
      {"cut short", "cut.png",
       "kelbo2wav: --picture=cut.png is a damaged PNG: its size cannot be read from it\n"},
      {"too large", "large.png",
       "kelbo2wav: --picture=large.png is too large: a FLAC metadata block holds 16777174 bytes "
       "of picture at most\n"},
  };
  const std::vector<std::string> entries = dir.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run =
        run_tool(dir.path(), {"T2", "--format=flac", std::string("--picture=") + c.picture});
    EXPECT_EQ(transcript(run), (Transcript{"", c.err, 2}));
    EXPECT_EQ(dir.entries(), entries);
  }
  const ToolRun largest =
      run_tool(dir.path(), {"-q", "T2", "1", "--format=flac", "--picture=largest.png"});
  EXPECT_EQ(largest.exit_code, 0) << largest.err;
  EXPECT_EQ(field(command_output("metaflac --list --block-type=PICTURE '" +
                                 (dir / "vesk_02.flac").string() + "'"),
                  "data length: "),
            "16777174");
}

}  // namespace
}  // namespace kelbo::test
