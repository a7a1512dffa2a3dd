/*
 * Splits a codec's comment header into spans around its comment count, so that comments can be
 * added without copying the packet. read has to succeed first and leaves four pieces, the last
 * being whatever follows the comments. add_stored and add both go through insert, which puts their
 * bytes in front of that last piece and raises the count. Once end_with has closed the header,
 * insert refuses more.
 */
#include "extract/formats/ogg/comment_packet.h"

#include <cstdint>
#include <limits>

#include "extract/formats/ogg/ogg_pages.h"

namespace kelbo {
namespace {

constexpr std::size_t k_length_bytes = 4;

// The length-prefixed string at `at`: moves `at` past it; false where the
// packet ends first.
bool skip_string(std::span<const std::byte> packet, std::size_t& at) {
  if (packet.size() - at < k_length_bytes) {
    return false;
  }
  const uint32_t length = read_little_endian_32(packet.subspan(at));
  at += k_length_bytes;
  // Comparing with what is left, rather than adding length to `at`, keeps a huge length from
  // wrapping around.
  if (packet.size() - at < length) {
    return false;
  }
  at += length;
  return true;
}

}  // namespace

bool CommentPacket::read(std::span<const std::byte> packet, std::size_t magic_bytes) {
  piece_count_ = 0;
  ended_ = false;
  std::size_t at = magic_bytes;
  if (packet.size() < magic_bytes || !skip_string(packet, at) ||
      packet.size() - at < k_length_bytes) {
    return false;
  }
  const std::size_t count_at = at;
  const uint32_t count = read_little_endian_32(packet.subspan(count_at));
  at += k_length_bytes;
  // A count too high for the packet fails at the first string that does not fit; no piece is in by
  // then, so insert refuses too.
  for (uint32_t i = 0; i < count; ++i) {
    if (!skip_string(packet, at)) {
      return false;
    }
  }
  count_ = little_endian_32(count);
  push(packet.first(count_at));
  // This piece views the member, so insert's later change of count_ shows in it.
  push(count_);
  push(packet.subspan(count_at + k_length_bytes, at - count_at - k_length_bytes));
  push(packet.subspan(at));  // the framing bit, the padding: what follows the comments
  return true;
}

// Of the eight places, read takes four, add_stored one and add two, which leaves one for end_with.
// A second add would need a ninth and is refused.
bool CommentPacket::insert(std::span<const std::span<const std::byte>> more, uint32_t count) {
  const uint32_t held = read_little_endian_32(count_);
  // Room is kept for the tail.
  if (piece_count_ < 4 || ended_ || piece_count_ + more.size() + 1 > pieces_.size() ||
      count > std::numeric_limits<uint32_t>::max() - held) {
    return false;
  }
  count_ = little_endian_32(held + count);
  const std::span<const std::byte> end = pieces_[--piece_count_];
  for (const std::span<const std::byte> piece : more) {
    push(piece);
  }
  push(end);
  return true;
}

bool CommentPacket::add(std::span<const std::byte> comment) {
  if (comment.size() > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  comment_length_ = little_endian_32(static_cast<uint32_t>(comment.size()));
  const std::span<const std::byte> more[] = {comment_length_, comment};
  return insert(more, 1);
}

bool CommentPacket::add_stored(std::span<const std::byte> comments, uint32_t count) {
  const std::span<const std::byte> more[] = {comments};
  return insert(more, count);
}

void CommentPacket::end_with(std::span<const std::byte> tail) {
  push(tail);
  ended_ = true;
}

std::size_t CommentPacket::bytes() const { return total_bytes(pieces()); }

}  // namespace kelbo
