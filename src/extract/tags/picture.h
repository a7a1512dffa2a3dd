// The cover picture: what a JPEG or PNG file says of its own size, the FLAC
// PICTURE block that carries it (RFC 9639, section 8.8), and the base64
// text (RFC 4648) in which the Vorbis comments of Ogg Vorbis and Opus carry
// that block. Pure functions from bytes to values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelbo {

enum class PictureFormat { jpeg, png };

// What the PICTURE block says of the picture besides its bytes.
struct PictureInfo {
  PictureFormat format = PictureFormat::png;
  uint32_t width_pixels = 0;
  uint32_t height_pixels = 0;
  uint32_t depth_bits = 0;    // bits per pixel
  uint32_t colour_count = 0;  // the palette's entries for an indexed picture, 0 otherwise

  friend bool operator==(const PictureInfo&, const PictureInfo&) = default;
};

// What keeps a file from being the cover, or ok.
enum class PictureProblem {
  ok,
  not_jpeg_or_png,  // its first bytes are neither JPEG's nor PNG's
  damaged,          // JPEG or PNG, but cut short or without the header that gives its size
  too_large,        // more than a FLAC metadata block holds beside the picture's fields
};

// "image/jpeg" or "image/png".
std::string_view picture_mime_type(PictureFormat format);

// The PICTURE block's fields before and around the data: the picture type,
// the MIME type's and the description's lengths, width, height, depth,
// colours and the data's length, 32 bits each.
inline constexpr std::size_t k_picture_field_bytes = std::size_t{8} * 4;
// The most a PICTURE block holds: its length is 24 bits, in FLAC's block
// header and so wherever the block is carried.
inline constexpr std::size_t k_max_picture_block_bytes = (std::size_t{1} << 24) - 1;

// The most picture data a PICTURE block can hold: its 24-bit length less
// the fields and the MIME type (the description is empty).
std::size_t max_picture_bytes(PictureFormat format);
// The most of any format, for reading a file before its format is known.
std::size_t max_picture_bytes();

// Reads the format from the first bytes (JPEG: FF D8 FF; PNG: 89 "PNG" 0D
// 0A 1A 0A), then the size and depth: from PNG's IHDR chunk (and for an
// indexed picture the entries of its PLTE chunk), from JPEG's first frame
// header (SOFn). `info` is set where the result is ok, and its format
// wherever the first bytes tell it.
PictureProblem read_picture(std::span<const std::byte> bytes, PictureInfo& info);

// The payload of a PICTURE block (without the block's 4-byte header) for
// the picture `bytes` as `info` describes it: picture type 3, the front
// cover, with no description.
std::vector<std::byte> picture_block_payload(const PictureInfo& info,
                                             std::span<const std::byte> bytes);
inline constexpr uint32_t k_front_cover_picture_type = 3;

// `bytes` in base64: the standard alphabet, with '=' padding to a multiple
// of four characters, no line breaks.
std::string base64(std::span<const std::byte> bytes);
// The characters of `bytes` bytes in base64, and those characters appended
// to `text`.
std::size_t base64_bytes(std::size_t bytes);
void append_base64(std::string& text, std::span<const std::byte> bytes);

// The Vorbis comment that carries a PICTURE block's payload:
// "METADATA_BLOCK_PICTURE=" and the payload in base64.
std::string picture_comment(std::span<const std::byte> block_payload);

}  // namespace kelbo
