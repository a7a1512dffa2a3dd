// A comment header as a codec library wrote it, with one more comment after
// its own: the cover picture's, which every track shares and which the
// library never sees (it would make a copy of it per track, and more). The
// Vorbis I comment header and Opus's OpusTags are alike: a magic (packet
// type 3 and "vorbis"; "OpusTags"), the vendor string, the count of
// comments and the comments, each string after its length as 32 bits little
// endian; then Vorbis ends with its framing bit, Opus with any padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo {

class CommentPacket {
 public:
  CommentPacket() = default;
  // Its pieces point into itself.
  CommentPacket(const CommentPacket&) = delete;
  CommentPacket& operator=(const CommentPacket&) = delete;

  // Takes the library's `packet`, whose vendor string's length comes after
  // `magic_bytes`, as the pieces of the header; false where it is not such
  // a header. `packet` must outlive the pieces.
  bool read(std::span<const std::byte> packet, std::size_t magic_bytes);

  // Adds `comment` (its bytes, which must outlive the pieces) after the
  // packet's last comment, before whatever ends it; false where the count
  // cannot grow. Before end_with.
  bool add(std::span<const std::byte> comment);

  // Adds `count` comments already stored as the packet stores them, each
  // after its length (`comments`, which must outlive the pieces), as add
  // does; false where the count cannot grow that far. Once, before add.
  bool add_stored(std::span<const std::byte> comments, uint32_t count);

  // Adds `tail` at the very end.
  void end_with(std::span<const std::byte> tail);

  [[nodiscard]] std::span<const std::span<const std::byte>> pieces() const {
    return std::span(pieces_).first(piece_count_);
  }
  [[nodiscard]] std::size_t bytes() const;

 private:
  void push(std::span<const std::byte> piece) { pieces_[piece_count_++] = piece; }
  // Puts `more` before the piece that ends the packet, and `count` more
  // comments into the count.
  bool insert(std::span<const std::span<const std::byte>> more, uint32_t count);

  std::array<std::byte, 4> count_{};
  std::array<std::byte, 4> comment_length_{};
  // Up to: before the count, the count, the comments, the stored comments,
  // the added comment's length and bytes, the end of the packet and the
  // tail.
  std::array<std::span<const std::byte>, 8> pieces_{};
  std::size_t piece_count_ = 0;
  bool ended_ = false;  // the tail is in
};

}  // namespace kelbo
