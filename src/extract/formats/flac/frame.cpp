#include "extract/formats/flac/frame.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "extract/base/audio_format.h"
#include "extract/formats/flac/crc.h"

namespace kelbo::flac {
namespace {

// 14-bit sync code 11111111111110, a reserved zero bit, and blocking
// strategy 0 (fixed block size: headers carry frame numbers).
constexpr uint8_t k_sync_first_byte = 0xFF;
constexpr uint8_t k_sync_second_byte = 0xF8;
// Sample rate code 1001: 44.1 kHz.
constexpr uint8_t k_sample_rate_code = 0b1001;
static_assert(k_frames_per_second == 44'100);
// Sample size code 100: 16 bits per sample.
constexpr uint8_t k_sample_size_code = 0b100;
static_assert(k_bits_per_sample == 16);
// Block size codes 0110 and 0111: the size - 1 follows in 8 or 16 bits.
constexpr uint8_t k_block_size_8_bit = 0b0110;
constexpr uint8_t k_block_size_16_bit = 0b0111;

// The 4-bit code for a block size: a few sizes have their own code, others
// follow the header in 8 or 16 bits.
uint8_t block_size_code(int block_frames) {
  switch (block_frames) {
    case 192:
      return 0b0001;
    case 576:
      return 0b0010;
    case 1152:
      return 0b0011;
    case 2304:
      return 0b0100;
    case 4608:
      return 0b0101;
    default:
      break;
  }
  for (uint8_t code = 0b1000; code <= 0b1111; ++code) {
    if (block_frames == 256 << (code - 0b1000)) {
      return code;
    }
  }
  return block_frames <= 256 ? k_block_size_8_bit : k_block_size_16_bit;
}

// Bytes that follow the fixed part of a header for a block size code.
std::size_t block_size_extra_bytes(uint8_t code) {
  return code == k_block_size_8_bit ? 1 : code == k_block_size_16_bit ? 2 : 0;
}

// Bytes that follow for a sample rate code: 1100 (kHz in 8 bits), 1101 and
// 1110 (Hz or tens of Hz in 16 bits).
std::size_t sample_rate_extra_bytes(uint8_t code) {
  return code == 0b1100 ? 1 : (code == 0b1101 || code == 0b1110) ? 2 : 0;
}

// The frame number in the UTF-8-like code: up to 7 bits in one
// byte; otherwise a first byte of n leading ones, a zero and the top bits,
// then n - 1 bytes 10xxxxxx of 6 bits each, up to 36 bits in 7 bytes.
std::size_t write_coded_number(std::byte* out, uint64_t value) {
  assert(value < (uint64_t{1} << 36));
  if (value < 0x80) {
    out[0] = static_cast<std::byte>(value);
    return 1;
  }
  std::size_t length = 2;
  // n bytes carry 5n + 1 bits (6 for each follow-on byte, 7 - n in the
  // first), up to n = 6; seven bytes carry 36.
  while (length < 7 && value >= (uint64_t{1} << (5 * length + 1))) {
    ++length;
  }
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<std::byte>(0x80U | (value & 0x3FU));
    value >>= 6U;
  }
  const auto leading_ones = static_cast<uint8_t>(0xFF00U >> length);
  out[0] = static_cast<std::byte>(leading_ones | value);
  return length;
}

// The length of a coded number from its first byte.
std::size_t coded_number_length(std::byte first) {
  const auto byte = std::to_integer<unsigned>(first);
  std::size_t ones = 0;
  while (ones < 8 && (byte & (0x80U >> ones)) != 0) {
    ++ones;
  }
  return ones == 0 ? 1 : ones;
}

void store_crc16(std::span<std::byte> frame_without_crc, std::byte* out) {
  const uint16_t crc = crc16(frame_without_crc);
  out[0] = static_cast<std::byte>(crc >> 8U);
  out[1] = static_cast<std::byte>(crc & 0xFFU);
}

int16_t load_le16(const std::byte* p) {
  return static_cast<int16_t>(std::to_integer<uint16_t>(p[0]) |
                              static_cast<uint16_t>(std::to_integer<uint16_t>(p[1]) << 8U));
}

}  // namespace

std::size_t write_frame_header(std::span<std::byte, k_max_frame_header_bytes> out, int block_frames,
                               uint64_t frame_number, ChannelAssignment assignment) {
  assert(block_frames >= 1 && block_frames <= 65536);
  // A fixed block size stream numbers its frames in 31 bits.
  assert(frame_number < (uint64_t{1} << 31));
  const uint8_t size_code = block_size_code(block_frames);
  out[0] = std::byte{k_sync_first_byte};
  out[1] = std::byte{k_sync_second_byte};
  out[2] = static_cast<std::byte>((size_code << 4U) | k_sample_rate_code);
  // Channel assignment, sample size, and a reserved zero bit.
  out[3] = static_cast<std::byte>((static_cast<unsigned>(assignment) << 4U) |
                                  (k_sample_size_code << 1U));
  std::size_t length = 4 + write_coded_number(&out[4], frame_number);
  const auto size_minus_one = static_cast<unsigned>(block_frames - 1);
  if (size_code == k_block_size_8_bit) {
    out[length++] = static_cast<std::byte>(size_minus_one);
  } else if (size_code == k_block_size_16_bit) {
    out[length++] = static_cast<std::byte>(size_minus_one >> 8U);
    out[length++] = static_cast<std::byte>(size_minus_one & 0xFFU);
  }
  out[length] = static_cast<std::byte>(crc8(std::span<const std::byte>(out).first(length)));
  return length + 1;
}

FrameEncoder::FrameEncoder(const EncoderSettings& settings) : settings_(settings) {
  for (std::vector<int32_t>& channel : channels_) {
    channel.resize(k_max_block_frames);
  }
  buffer_.resize(max_frame_bytes(k_max_block_frames));
}

const Windows& FrameEncoder::windows_for(std::size_t frame_count) {
  const auto count = static_cast<int>(frame_count);
  if (windows_[recent_].frame_count != count) {
    // The other slot, made anew where it holds another size.
    recent_ = 1 - recent_;
    if (windows_[recent_].frame_count != count) {
      windows_[recent_] = make_windows(count);
    }
  }
  return windows_[recent_];
}

void FrameEncoder::load(std::span<const std::byte> frames) {
  assert(frames.size() % k_bytes_per_frame == 0);
  const std::size_t n = frames.size() / k_bytes_per_frame;
  assert(n >= 1 && n <= static_cast<std::size_t>(k_max_block_frames));
  int32_t* left = channels_[0].data();
  int32_t* right = channels_[1].data();
  int32_t* mid = channels_[2].data();
  int32_t* side = channels_[3].data();
  const std::byte* in = frames.data();
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = load_le16(in + 4 * i);
    right[i] = load_le16(in + 4 * i + 2);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Mid is floored; the side's lowest bit restores what the shift drops.
    mid[i] = (left[i] + right[i]) >> 1;
    side[i] = left[i] - right[i];
  }
}

namespace {

// The channels of each stereo decorrelation, by index into left, right,
// mid, side.
struct Option {
  ChannelAssignment assignment;
  std::size_t first;
  std::size_t second;
};
constexpr std::array<Option, 4> k_options = {{
    {ChannelAssignment::independent, 0, 1},
    {ChannelAssignment::left_side, 0, 3},
    {ChannelAssignment::side_right, 3, 1},
    {ChannelAssignment::mid_side, 2, 3},
}};

int sample_bits(std::size_t channel) {
  return channel == 3 ? k_bits_per_sample + 1 : k_bits_per_sample;
}

template <typename Cost>
Option smallest(const std::array<Cost, 4>& cost) {
  Option best = k_options[0];
  for (const Option& option : k_options) {
    if (cost[option.first] + cost[option.second] < cost[best.first] + cost[best.second]) {
      best = option;
    }
  }
  return best;
}

}  // namespace

FrameEncoder::Searched FrameEncoder::search(std::size_t frame_count) {
  const Windows& windows = windows_for(frame_count);
  std::array<double, 4> estimates{};
  for (std::size_t c = 0; c < 4; ++c) {
    estimates[c] = encoders_[c].estimate(std::span<const int32_t>(channels_[c]).first(frame_count),
                                         sample_bits(c), windows, settings_);
  }
  if (settings_.estimate_stereo) {
    const Option best = smallest(estimates);
    // The best estimate's channels are searched; so are, quickly, the
    // other channels of every decorrelation whose estimate comes within the
    // margin of it. A quick search's size bounds its full search's, so
    // where it wins on that, the winner is searched fully. Where the side
    // is constant, left, right and mid differ by a constant, and nothing
    // else is searched.
    std::array<uint64_t, 4> bits{};
    bits.fill(UINT64_MAX / 4);
    bits[best.first] = encoders_[best.first].search();
    bits[best.second] = encoders_[best.second].search();
    std::array<bool, 4> quick{};
    if (settings_.stereo_margin_percent > 0 && !encoders_[3].constant()) {
      const double bound = (estimates[best.first] + estimates[best.second]) *
                           (1.0 + settings_.stereo_margin_percent / 100.0);
      for (const Option& option : k_options) {
        if (estimates[option.first] + estimates[option.second] > bound) {
          continue;
        }
        for (const std::size_t c : {option.first, option.second}) {
          if (bits[c] == UINT64_MAX / 4) {
            bits[c] = encoders_[c].search(true);
            quick[c] = true;
          }
        }
      }
    }
    // Another decorrelation only where it is smaller.
    Option chosen = best;
    for (const Option& option : k_options) {
      if (bits[option.first] + bits[option.second] < bits[chosen.first] + bits[chosen.second]) {
        chosen = option;
      }
    }
    for (const std::size_t c : {chosen.first, chosen.second}) {
      if (quick[c]) {
        bits[c] = encoders_[c].search();
      }
    }
    return {chosen.assignment, chosen.first, chosen.second,
            bits[chosen.first] + bits[chosen.second]};
  }
  std::array<uint64_t, 4> bits{};
  for (std::size_t c = 0; c < 4; ++c) {
    bits[c] = encoders_[c].search();
  }
  const Option best = smallest(bits);
  return {best.assignment, best.first, best.second, bits[best.first] + bits[best.second]};
}

uint64_t FrameEncoder::trial_bits(std::span<const std::byte> frames) {
  load(frames);
  const std::size_t n = frames.size() / k_bytes_per_frame;
  // A quicker search than encode()'s: the whole block's window only, no
  // low orders, no precision search, the estimates' stereo decorrelation. It ranks block sizes
  // about as the full search does, at a third of its time.
  const EncoderSettings full = settings_;
  settings_.windows = 1;
  settings_.low_order = false;
  settings_.precision_search = false;
  settings_.stereo_margin_percent = 0;
  const uint64_t bits = search(n).bits;
  settings_ = full;
  // The header: 4 fixed bytes, a frame number of about 2, the block size
  // where no code names it, the CRC-8 and the CRC-16.
  const std::size_t header_bytes =
      4 + 2 + block_size_extra_bytes(block_size_code(static_cast<int>(n))) + 1 + 2;
  return bits + 8 * header_bytes;
}

EncodedFrame FrameEncoder::encode(std::span<const std::byte> frames, uint64_t frame_number) {
  load(frames);
  const std::size_t n = frames.size() / k_bytes_per_frame;
  const Searched best = search(n);
  last_assignment_ = best.assignment;

  const std::size_t header_bytes =
      write_frame_header(std::span<std::byte>(buffer_).first<k_max_frame_header_bytes>(),
                         static_cast<int>(n), frame_number, best.assignment);
  BitWriter writer(std::span<std::byte>(buffer_).subspan(header_bytes));
  encoders_[best.first].write(writer);
  encoders_[best.second].write(writer);
  writer.align_to_byte();
  const std::size_t frame_bytes = header_bytes + writer.finish().size();
  store_crc16(std::span<std::byte>(buffer_).first(frame_bytes), &buffer_[frame_bytes]);
  return {std::span<const std::byte>(buffer_).first(frame_bytes + 2), static_cast<int>(n)};
}

std::size_t renumber_frame(std::span<const std::byte> frame, uint64_t frame_number,
                           std::span<std::byte> out) {
  const auto codes = std::to_integer<uint8_t>(frame[2]);
  const std::size_t old_number_bytes = coded_number_length(frame[4]);
  const std::size_t extra_bytes = block_size_extra_bytes(static_cast<uint8_t>(codes >> 4U)) +
                                  sample_rate_extra_bytes(static_cast<uint8_t>(codes & 0x0FU));
  const std::size_t old_header_bytes = 4 + old_number_bytes + extra_bytes + 1;
  const std::size_t body_bytes = frame.size() - old_header_bytes - 2;

  std::memcpy(out.data(), frame.data(), 4);
  std::size_t length = 4 + write_coded_number(&out[4], frame_number);
  std::memcpy(&out[length], &frame[4 + old_number_bytes], extra_bytes);
  length += extra_bytes;
  out[length] = static_cast<std::byte>(crc8(out.first(length)));
  length += 1;
  std::memcpy(&out[length], &frame[old_header_bytes], body_bytes);
  length += body_bytes;
  store_crc16(out.first(length), &out[length]);
  return length + 2;
}

}  // namespace kelbo::flac
