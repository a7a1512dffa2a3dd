#include "extract/tags/picture.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>

namespace kelbo {
namespace {

constexpr std::array<uint8_t, 3> k_jpeg_start = {0xFF, 0xD8, 0xFF};
constexpr std::array<uint8_t, 8> k_png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint8_t byte_at(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<uint8_t>(bytes[at]);
}

uint32_t be16_at(std::span<const std::byte> bytes, std::size_t at) {
  return uint32_t{byte_at(bytes, at)} << 8U | byte_at(bytes, at + 1);
}

uint32_t be32_at(std::span<const std::byte> bytes, std::size_t at) {
  return be16_at(bytes, at) << 16U | be16_at(bytes, at + 2);
}

bool starts_with(std::span<const std::byte> bytes, std::span<const uint8_t> prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](uint8_t a, std::byte b) { return std::byte{a} == b; });
}

std::optional<PictureFormat> format_of(std::span<const std::byte> bytes) {
  if (starts_with(bytes, k_jpeg_start)) {
    return PictureFormat::jpeg;
  }
  if (starts_with(bytes, k_png_signature)) {
    return PictureFormat::png;
  }
  return std::nullopt;
}

// A PNG chunk is its data's length (4 bytes), its type (4), the data and a
// CRC (4). The first chunk is IHDR, whose 13 bytes of data are the width
// (4), height (4), bit depth (1), colour type (1), compression, filter and
// interlace methods (1 each).
constexpr std::size_t k_png_chunk_head_bytes = 4 + 4;
constexpr std::size_t k_png_crc_bytes = 4;
constexpr std::size_t k_ihdr_data_bytes = 4 + 4 + 1 + 1 + 1 + 1 + 1;
static_assert(k_ihdr_data_bytes == 13);
constexpr uint8_t k_png_indexed_colour = 3;
// A palette (PLTE) entry is red, green and blue, a byte each.
constexpr std::size_t k_palette_entry_bytes = 3;

bool chunk_type_is(std::span<const std::byte> bytes, std::size_t chunk, std::string_view type) {
  const std::size_t at = chunk + 4;
  return std::equal(type.begin(), type.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::byte b) { return static_cast<std::byte>(a) == b; });
}

// The entries of the palette, which comes after IHDR and before the image
// data (IDAT); 0 where it cannot be found, as the block has it for unknown.
uint32_t palette_entries(std::span<const std::byte> bytes, std::size_t chunk) {
  while (chunk + k_png_chunk_head_bytes <= bytes.size()) {
    const uint32_t data_bytes = be32_at(bytes, chunk);
    if (data_bytes > bytes.size() - chunk - k_png_chunk_head_bytes) {
      break;  // cut short
    }
    if (chunk_type_is(bytes, chunk, "PLTE")) {
      return data_bytes / k_palette_entry_bytes;
    }
    if (chunk_type_is(bytes, chunk, "IDAT") || chunk_type_is(bytes, chunk, "IEND")) {
      break;
    }
    chunk += k_png_chunk_head_bytes + std::size_t{data_bytes} + k_png_crc_bytes;
  }
  return 0;
}

PictureProblem read_png(std::span<const std::byte> bytes, PictureInfo& info) {
  const std::size_t ihdr = k_png_signature.size();
  if (bytes.size() < ihdr + k_png_chunk_head_bytes + k_ihdr_data_bytes + k_png_crc_bytes ||
      be32_at(bytes, ihdr) != k_ihdr_data_bytes || !chunk_type_is(bytes, ihdr, "IHDR")) {
    return PictureProblem::damaged;
  }
  const std::size_t data = ihdr + k_png_chunk_head_bytes;
  const uint8_t bit_depth = byte_at(bytes, data + 8);
  const uint8_t colour_type = byte_at(bytes, data + 9);
  // The samples per pixel of each colour type: greyscale (0), truecolour
  // (2), indexed (3: one index), greyscale with alpha (4), truecolour with
  // alpha (6). An indexed pixel's depth is its index's bits.
  uint32_t samples = 0;
  switch (colour_type) {
    case 0:
    case k_png_indexed_colour:
      samples = 1;
      break;
    case 2:
      samples = 3;
      break;
    case 4:
      samples = 2;
      break;
    case 6:
      samples = 4;
      break;
    default:
      return PictureProblem::damaged;
  }
  info = {PictureFormat::png, be32_at(bytes, data), be32_at(bytes, data + 4), samples * bit_depth,
          colour_type == k_png_indexed_colour
              ? palette_entries(bytes, data + k_ihdr_data_bytes + k_png_crc_bytes)
              : 0};
  return PictureProblem::ok;
}

// JPEG is a sequence of markers, each 0xFF (perhaps repeated as fill) and a
// code; most are followed by a segment whose 16-bit length counts itself. A
// frame header (SOFn) is precision (1 byte), height (2), width (2) and the
// number of components (1), and comes before the first scan (SOS).
constexpr uint8_t k_marker_start = 0xFF;
constexpr uint8_t k_start_of_image = 0xD8;
constexpr uint8_t k_end_of_image = 0xD9;
constexpr uint8_t k_start_of_scan = 0xDA;
constexpr std::size_t k_frame_header_bytes = 2 + 1 + 2 + 2 + 1;

// Markers without a segment: TEM (0x01), RST0 to RST7 (0xD0 to 0xD7), SOI.
bool stands_alone(uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD8); }

// SOF0 to SOF15 are 0xC0 to 0xCF but for DHT (0xC4), JPG (0xC8) and DAC (0xCC).
bool is_frame_header(uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

PictureProblem read_jpeg(std::span<const std::byte> bytes, PictureInfo& info) {
  std::size_t at = 2;  // past SOI
  while (at < bytes.size()) {
    if (byte_at(bytes, at) != k_marker_start) {
      return PictureProblem::damaged;
    }
    while (at < bytes.size() && byte_at(bytes, at) == k_marker_start) {
      ++at;
    }
    if (at >= bytes.size()) {
      break;
    }
    const uint8_t code = byte_at(bytes, at++);
    if (stands_alone(code) && code != k_start_of_image) {
      continue;
    }
    if (code == k_start_of_image || code == k_end_of_image || code == k_start_of_scan ||
        at + 2 > bytes.size()) {
      break;
    }
    const std::size_t segment_bytes = be16_at(bytes, at);
    if (segment_bytes < 2 || at + segment_bytes > bytes.size()) {
      break;
    }
    if (is_frame_header(code)) {
      if (segment_bytes < k_frame_header_bytes) {
        break;
      }
      // A height of 0 is given later (DNL): unknown here, and 0 in the block.
      info = {PictureFormat::jpeg, be16_at(bytes, at + 5), be16_at(bytes, at + 3),
              uint32_t{byte_at(bytes, at + 2)} * byte_at(bytes, at + 7), 0};
      return PictureProblem::ok;
    }
    at += segment_bytes;
  }
  return PictureProblem::damaged;
}

void append_be32(std::vector<std::byte>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::byte>((value >> static_cast<unsigned>(shift)) & 0xFFU));
  }
}

}  // namespace

std::string_view picture_mime_type(PictureFormat format) {
  switch (format) {
    case PictureFormat::jpeg:
      return "image/jpeg";
    case PictureFormat::png:
      return "image/png";
  }
  return {};
}

std::size_t max_picture_bytes(PictureFormat format) {
  return k_max_picture_block_bytes - k_picture_field_bytes - picture_mime_type(format).size();
}

std::size_t max_picture_bytes() {
  return std::max(max_picture_bytes(PictureFormat::jpeg), max_picture_bytes(PictureFormat::png));
}

PictureProblem read_picture(std::span<const std::byte> bytes, PictureInfo& info) {
  const std::optional<PictureFormat> format = format_of(bytes);
  if (!format) {
    return PictureProblem::not_jpeg_or_png;
  }
  info = {.format = *format};
  if (bytes.size() > max_picture_bytes(*format)) {
    return PictureProblem::too_large;
  }
  return *format == PictureFormat::png ? read_png(bytes, info) : read_jpeg(bytes, info);
}

std::vector<std::byte> picture_block_payload(const PictureInfo& info,
                                             std::span<const std::byte> bytes) {
  assert(bytes.size() <= max_picture_bytes(info.format));
  const std::string_view mime_type = picture_mime_type(info.format);
  std::vector<std::byte> payload;
  payload.reserve(k_picture_field_bytes + mime_type.size() + bytes.size());
  append_be32(payload, k_front_cover_picture_type);
  append_be32(payload, static_cast<uint32_t>(mime_type.size()));
  for (const char c : mime_type) {
    payload.push_back(static_cast<std::byte>(c));
  }
  append_be32(payload, 0);  // the description's length: none
  append_be32(payload, info.width_pixels);
  append_be32(payload, info.height_pixels);
  append_be32(payload, info.depth_bits);
  append_be32(payload, info.colour_count);
  append_be32(payload, static_cast<uint32_t>(bytes.size()));
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return payload;
}

std::string base64(std::span<const std::byte> bytes) {
  std::string text;
  text.reserve(base64_bytes(bytes.size()));
  append_base64(text, bytes);
  return text;
}

std::size_t base64_bytes(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

void append_base64(std::string& text, std::span<const std::byte> bytes) {
  constexpr std::string_view k_alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static_assert(k_alphabet.size() == 64);
  // Each three bytes are four characters of six bits each; a last group of
  // one or two bytes is padded with zero bits and then '='.
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8U | (k < count ? byte_at(bytes, at + k) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      const uint32_t sextet = (group >> (18 - 6 * k)) & 0x3FU;
      text += k <= count ? k_alphabet[sextet] : '=';
    }
  }
}

std::string picture_comment(std::span<const std::byte> block_payload) {
  // Made in place: the comment of a large picture is tens of megabytes.
  constexpr std::string_view k_key = "METADATA_BLOCK_PICTURE=";
  std::string comment;
  comment.reserve(k_key.size() + base64_bytes(block_payload.size()));
  comment = k_key;
  append_base64(comment, block_payload);
  return comment;
}

}  // namespace kelbo
