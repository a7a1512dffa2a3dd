// The cover picture's pure parts: the format and size read from PNG and
// JPEG headers written here byte by byte, and base64 against RFC 4648's
// test vectors. The PICTURE block itself is read back by metaflac and
// ffprobe in picture_tool_test.cpp.
#include "extract/tags/picture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelbo::test {
namespace {

// Bytes from pieces: numbers are single bytes, text its characters.
struct Bytes {
  std::vector<std::byte> bytes;
  // Each value must lie in 0 to 255, since the cast keeps only the low eight bits. Like the other
  // builders it returns the object itself, so that calls chain.
  Bytes& add(std::initializer_list<int> values) {
    for (const int value : values) {
      bytes.push_back(static_cast<std::byte>(value));
    }
    return *this;
  }
  Bytes& add(std::string_view text) {
    for (const char c : text) {
      bytes.push_back(static_cast<std::byte>(c));
    }
    return *this;
  }
  // Most significant byte first, the order PNG stores its numbers in: 70,000 is 0x00011170 and
  // becomes 00 01 11 70.
  Bytes& be32(uint32_t value) {
    return add({static_cast<int>(value >> 24U), static_cast<int>((value >> 16U) & 0xFFU),
                static_cast<int>((value >> 8U) & 0xFFU), static_cast<int>(value & 0xFFU)});
  }
  // A PNG chunk with `data_bytes` bytes of zeros (the CRC is not checked).
  Bytes& png_chunk(std::string_view type, uint32_t data_bytes) {
    // The length field counts the data alone, not the type or the CRC.
    be32(data_bytes).add(type);
    // The resize appends zeros, and its extra four bytes are the CRC's place; without them a
    // reader stepping over this chunk would land inside the next one.
    bytes.resize(bytes.size() + data_bytes + 4);
    return *this;
  }
};

// The eight signature bytes and a complete IHDR chunk, 33 bytes in all. IHDR's 13 data bytes are
// two 32-bit sizes, the bit depth, the colour type and three zeros for compression, filter and
// interlace.
Bytes png_start(uint32_t width, uint32_t height, int bit_depth, int colour_type) {
  Bytes png;
  png.add({0x89}).add("PNG").add({0x0D, 0x0A, 0x1A, 0x0A});
  png.be32(13).add("IHDR").be32(width).be32(height).add({bit_depth, colour_type, 0, 0, 0});
  png.be32(0);  // CRC
  return png;
}

// A JPEG segment: its marker and its length, which counts itself.
Bytes& jpeg_segment(Bytes& jpeg, int code, std::initializer_list<int> data) {
  // The two marker bytes are not counted: 14 bytes of data give a length of 16, written as 00 10.
  const auto length = static_cast<int>(data.size() + 2);
  return jpeg.add({0xFF, code, length >> 8, length & 0xFF}).add(data);
}

// Each case pairs a file built in memory with the result it must give. The expected info lists the
// format, width, height, bits per pixel and number of palette colours, the last being 0 where no
// palette was read.
TEST(Picture, ReadsTheFormatAndSizeFromTheHeaders) {
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    PictureProblem problem;
    PictureInfo info;  // where ok
  };
  std::vector<Case> cases;

  cases.push_back({"PNG truecolour, 8 bits",
                   png_start(640, 480, 8, 2).png_chunk("IDAT", 4).bytes,
                   PictureProblem::ok,
                   {PictureFormat::png, 640, 480, 24, 0}});
  // Four channels of 16 bits make 64 bits per pixel. The width does not fit in 16 bits, so a
  // reader that took only the low half would give 4,464.
  cases.push_back({"PNG truecolour with alpha, 16 bits",
                   png_start(70000, 3, 16, 6).png_chunk("IDAT", 4).bytes,
                   PictureProblem::ok,
                   {PictureFormat::png, 70000, 3, 64, 0}});
  // Two channels of 8 bits. The file ends right after IHDR, which is enough when no palette is
  // needed.
  cases.push_back({"PNG greyscale with alpha",
                   png_start(5, 7, 8, 4).bytes,
                   PictureProblem::ok,
                   {PictureFormat::png, 5, 7, 16, 0}});
  // An indexed pixel counts as its index's 4 bits, not the palette's 24. The palette's 15 bytes at
  // three a colour give 5, and gAMA must be stepped over to reach them.
  cases.push_back({"PNG indexed, the palette after another chunk",
                   png_start(16, 16, 4, 3).png_chunk("gAMA", 4).png_chunk("PLTE", 5 * 3).bytes,
                   PictureProblem::ok,
                   {PictureFormat::png, 16, 16, 4, 5}});
  // The search for a palette ends at IDAT, so the one colour behind it is not counted.
  cases.push_back({"PNG indexed, a palette after the image data is none",
                   png_start(2, 2, 8, 3).png_chunk("IDAT", 4).png_chunk("PLTE", 3).bytes,
                   PictureProblem::ok,
                   {PictureFormat::png, 2, 2, 8, 0}});
  cases.push_back({"PNG indexed, a palette chunk cut short",
                   [] {
                     Bytes png = png_start(2, 2, 1, 3);
                     // The chunk promises 768 bytes, or 256 colours, and holds three. The count
                     // stays 0, yet the picture is still accepted because IHDR was whole.
                     png.be32(768).add("PLTE").add({0, 0, 0});
                     return png.bytes;
                   }(),
                   PictureProblem::ok,
                   {PictureFormat::png, 2, 2, 1, 0}});
  {
    std::vector<std::byte> cut = png_start(640, 480, 8, 2).bytes;
    // Signature, chunk length and type, then 12 of the 13 data bytes: the size, depth and colour
    // type are all present, but an incomplete IHDR is refused all the same.
    cut.resize(8 + 8 + 12);  // within IHDR's data
    cases.push_back({"PNG cut short in IHDR", cut, PictureProblem::damaged, {}});
  }
  {
    Bytes png;
    // The 13 bytes match IHDR's length, so only the chunk's type can give it away.
    png.add({0x89}).add("PNG").add({0x0D, 0x0A, 0x1A, 0x0A}).png_chunk("IDAT", 13);
    cases.push_back({"PNG whose first chunk is not IHDR", png.bytes, PictureProblem::damaged, {}});
  }
  cases.push_back(
      {"PNG of an unknown colour type", png_start(1, 1, 8, 5).bytes, PictureProblem::damaged, {}});

  {
    // APP0 and a Huffman table (DHT, 0xC4: not a frame header) before the
    // baseline frame header SOF0: precision 8, height 48, width 64, 3 components.
    Bytes jpeg;
    jpeg.add({0xFF, 0xD8});
    jpeg_segment(jpeg, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    jpeg_segment(jpeg, 0xC4, {0, 1, 2, 3});
    jpeg_segment(jpeg, 0xC0, {8, 0, 48, 0, 64, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    jpeg_segment(jpeg, 0xDA, {1, 1, 0, 0, 63, 0});
    cases.push_back({"JPEG baseline, colour",
                     jpeg.bytes,
                     PictureProblem::ok,
                     {PictureFormat::jpeg, 64, 48, 24, 0}});
  }
  {
    // Fill bytes before a marker, and a progressive (SOF2) greyscale frame.
    Bytes jpeg;
    // With the marker's own 0xFF, three of them stand before the code 0xC2.
    jpeg.add({0xFF, 0xD8, 0xFF, 0xFF});
    // The height comes before the width: 0x0100 is 256 and 0x0200 is 512. One component of 12 bits
    // gives 12 bits per pixel.
    jpeg_segment(jpeg, 0xC2, {12, 0x01, 0x00, 0x02, 0x00, 1, 1, 0x11, 0});
    cases.push_back({"JPEG progressive, greyscale, after fill bytes",
                     jpeg.bytes,
                     PictureProblem::ok,
                     {PictureFormat::jpeg, 512, 256, 12, 0}});
  }
  {
    Bytes jpeg;
    jpeg.add({0xFF, 0xD8});
    // The headers end where the scan starts, so the well-formed frame header after it must not be
    // used.
    jpeg_segment(jpeg, 0xDA, {1, 1, 0, 0, 63, 0});
    jpeg_segment(jpeg, 0xC0, {8, 0, 48, 0, 64, 1, 1, 0x11, 0});
    cases.push_back(
        {"JPEG whose scan comes before a frame header", jpeg.bytes, PictureProblem::damaged, {}});
  }
  {
    Bytes jpeg;
    jpeg.add({0xFF, 0xD8});
    jpeg_segment(jpeg, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    // The segment's length still says 16, but only 9 of its 14 data bytes are left.
    jpeg.bytes.resize(jpeg.bytes.size() - 5);
    cases.push_back({"JPEG cut short in a segment", jpeg.bytes, PictureProblem::damaged, {}});
  }
  {
    Bytes jpeg;
    jpeg.add({0xFF, 0xD8});
    // The length agrees with the data here; what is missing is the width and the component count
    // after the precision and height.
    jpeg_segment(jpeg, 0xC0, {8, 0, 48});
    cases.push_back({"JPEG with a frame header too short for its fields",
                     jpeg.bytes,
                     PictureProblem::damaged,
                     {}});
  }

  cases.push_back(
      {"GIF", Bytes().add("GIF89a").add({1, 0, 1, 0}).bytes, PictureProblem::not_jpeg_or_png, {}});
  cases.push_back({"empty", {}, PictureProblem::not_jpeg_or_png, {}});
  // Two bytes are too few to be recognised as a JPEG, so this is an unknown format and not a
  // damaged file.
  cases.push_back({"JPEG's first two bytes alone",
                   Bytes().add({0xFF, 0xD8}).bytes,
                   PictureProblem::not_jpeg_or_png,
                   {}});
  {
    std::vector<std::byte> large = png_start(1, 1, 8, 2).bytes;
    // Zeros pad the file to exactly the limit. A truecolour picture needs nothing after IHDR, so
    // they do not make it damaged.
    large.resize(max_picture_bytes(PictureFormat::png));
    cases.push_back({"PNG as large as a block holds",
                     large,
                     PictureProblem::ok,
                     {PictureFormat::png, 1, 1, 24, 0}});
    large.push_back(std::byte{0});
    cases.push_back({"PNG a byte larger", large, PictureProblem::too_large, {}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh value for each case, so nothing carries over from the one before; after a failure
    // its contents are not checked.
    PictureInfo info;
    EXPECT_EQ(read_picture(c.bytes, info), c.problem);
    if (c.problem == PictureProblem::ok) {
      EXPECT_EQ(info, c.info);
    }
  }
}

TEST(Picture, BlockHoldsAtMostTheBlockLengthLessItsFields) {
  // The 24-bit block length, less eight 32-bit fields and "image/png" or "image/jpeg".
  EXPECT_EQ(max_picture_bytes(PictureFormat::png), 16'777'215U - 32 - 9);
  EXPECT_EQ(max_picture_bytes(PictureFormat::jpeg), 16'777'215U - 32 - 10);
  // Without a format the limit is the larger of the two, PNG's, as its MIME type is one character
  // shorter.
  EXPECT_EQ(max_picture_bytes(), max_picture_bytes(PictureFormat::png));
}

TEST(Picture, Base64MatchesTheRfc4648Vectors) {
  using std::string_view_literals::operator""sv;
  // The views carry their length, and the last input needs its sv suffix: it begins with a zero
  // byte, at which a plain literal would end as empty. Its 48 bytes give all 64 characters in
  // order. FB FF splits into 62, 63 and, with two zero bits added, 60: "+/8" and one "=".
  struct Case {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The alphabet's last two characters and bytes above 0x7F.
      {"\xFB\xFF", "+/8="},
      {"\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71"
       "\xD7\x9F\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E"
       "\xBB\xF3\xDF\xBF"sv,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(base64(std::as_bytes(std::span(c.input.data(), c.input.size()))), c.expected);
  }
}

}  // namespace
}  // namespace kelbo::test
