/*
 * Pages a codec's comment header at a fixed length, so that comments known only later can be
 * written into it in place. write settles the length and puts out the pages; complete, called
 * after it, waits for the late comments and writes the pages again over the first ones. Both go
 * through write_pages, which rebuilds the packet and fills what is left of the fixed length with
 * zeros.
 */
#include "extract/formats/ogg/ogg_comment_header.h"

#include <limits>
#include <system_error>
#include <utility>

#include "extract/formats/ogg/comment_packet.h"
#include "extract/formats/ogg/ogg_pages.h"
#include "extract/tags/track_tags.h"

namespace kelbo {
namespace {

constexpr std::size_t k_segment_bytes = 255;

Status header_error() { return Status::write_error(std::make_error_code(std::errc::io_error)); }

// An output that overwrites the bytes of another from `at` on, in order.
class OverwritingOutput final : public ByteOutput {
 public:
  OverwritingOutput(SeekableOutput& output, int64_t at) : output_(output), at_(at) {}
  Status append(std::span<const std::byte> bytes) override {
    const Status status = output_.overwrite(at_, bytes);
    // Moves on so that successive appends, a page's header and then its body, land one after
    // another.
    at_ += static_cast<int64_t>(bytes.size());
    return status;
  }

 private:
  SeekableOutput& output_;
  int64_t at_;
};

// `comments` as a comment header stores them, each after its length.
std::vector<std::byte> stored_comments(std::span<const std::string> comments) {
  std::vector<std::byte> stored;
  stored.reserve(comment_bytes(comments));
  for (const std::string& comment : comments) {
    const auto length = little_endian_32(static_cast<uint32_t>(comment.size()));
    stored.insert(stored.end(), length.begin(), length.end());
    const auto bytes = std::as_bytes(std::span(comment));
    stored.insert(stored.end(), bytes.begin(), bytes.end());
  }
  return stored;
}

}  // namespace

OggCommentHeader::OggCommentHeader(std::vector<std::byte> library_header, std::size_t magic_bytes,
                                   std::shared_ptr<const std::string> last_comment,
                                   int least_padding, std::vector<std::byte> following)
    : library_header_(std::move(library_header)),
      magic_bytes_(magic_bytes),
      last_comment_(std::move(last_comment)),
      least_padding_(least_padding),
      following_(std::move(following)) {}

Status OggCommentHeader::write(ByteOutput& output, int64_t at, uint32_t serial, uint32_t first_page,
                               const LateComments* late_comments, uint32_t& pages) {
  at_ = at;
  serial_ = serial;
  first_page_ = first_page;
  late_comments_ = late_comments;
  // 0 marks the length as not yet fixed: write_pages works it out in this call, and complete then
  // finds it set.
  header_bytes_ = 0;
  const Status status = write_pages(output, 0, pages);
  pages_ = pages;
  return status;
}

Status OggCommentHeader::complete(SeekableOutput& output) {
  if (late_comments_ == nullptr) {
    return {};
  }
  std::vector<std::string> comments;
  // A failure here returns before anything is overwritten, so the pages first written stay as they
  // are.
  if (Status status = late_comments_->wait(comments); !status.ok()) {
    return status;
  }
  if (comment_bytes(comments) > late_comments_->max_bytes() ||
      comments.size() > std::numeric_limits<uint32_t>::max()) {
    // The room kept is the most they can take: a fault of the caller's.
    return Status::write_error(std::make_error_code(std::errc::value_too_large));
  }
  late_ = stored_comments(comments);
  OverwritingOutput over(output, at_);
  uint32_t pages = 0;
  if (Status status = write_pages(over, static_cast<uint32_t>(comments.size()), pages);
      !status.ok()) {
    return status;
  }
  // Packets of equal length take equal segments and so equal pages; another count means the new
  // pages do not cover the old ones.
  return pages == pages_ ? Status{} : header_error();
}

// The header with the `late_count` late comments held in late_, padded to
// the length it was first written with (where that is not yet fixed, to
// the format's padding and the late comments' room).
Status OggCommentHeader::write_pages(ByteOutput& output, uint32_t late_count, uint32_t& pages) {
  pages = 0;
  CommentPacket packet;
  // The order matters: an insertion goes right before the packet's end, so the late comments are
  // put in first to stand ahead of the cover's.
  if (!packet.read(library_header_, magic_bytes_) ||
      (late_count > 0 && !packet.add_stored(late_, late_count)) ||
      (last_comment_ && !packet.add(std::as_bytes(std::span(*last_comment_))))) {
    return header_error();
  }
  const std::size_t bytes = packet.bytes();
  if (header_bytes_ == 0) {
    // With 300 bytes, room for 200 and no least padding, the length becomes 500 and 200 zeros fill
    // it; late comments of 120 bytes then leave 80 zeros.
    header_bytes_ = bytes + (late_comments_ != nullptr ? late_comments_->max_bytes() : 0);
    if (least_padding_ > 0) {
      const std::size_t least = header_bytes_ + static_cast<std::size_t>(least_padding_);
      // Rounds up to one byte short of a whole number of segments: 600 gives 855 / 255 = 3, then 3
      // * 255 - 1 = 764, while 764 stays 764.
      header_bytes_ = (least + k_segment_bytes) / k_segment_bytes * k_segment_bytes - 1;
    }
  }
  if (bytes > header_bytes_) {
    return Status::write_error(std::make_error_code(std::errc::value_too_large));
  }
  padding_.assign(header_bytes_ - bytes, std::byte{0});
  if (!padding_.empty()) {
    packet.end_with(padding_);
  }
  const std::span<const std::byte> following[] = {following_};
  const OggPacket packets[] = {{packet.pieces(), 0}, {following, 0}};
  // One call for both lets the second packet start on the page where the first ends. An empty
  // following_ is left out, as it would be paged as a packet of length zero.
  return write_ogg_pages(output, serial_, first_page_,
                         std::span(packets).first(following_.empty() ? 1 : 2), pages);
}

}  // namespace kelbo
