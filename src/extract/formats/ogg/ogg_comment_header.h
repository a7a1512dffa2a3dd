// The comment header of an Ogg Vorbis or Opus stream as the sinks page it
// (ogg_pages.h), with the packets that share its pages (Vorbis's
// codebooks): the codec library's header with the late comments
// (late_comments.h) and then the cover's added after its own comments, and
// after whatever the library ends it with, the padding the format keeps.
//
// Where late comments are to come, the header is written first with room
// for the most they can take (zeros at its end, which readers skip: Vorbis
// stops reading after the framing bit, and OpusTags may end in padding),
// and once they are known it is written again over itself, in the same
// bytes: a header of the same length is paged the same way, so the rest of
// the stream stays as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extract/base/status.h"
#include "extract/sink/sink.h"
#include "extract/tags/late_comments.h"

namespace kelbo {

class OggCommentHeader {
 public:
  // `library_header` is the header the library wrote, whose vendor string's
  // length comes after `magic_bytes`; `last_comment`, where set, the
  // cover's comment, which other sinks may be reading at the same time;
  // `least_padding`, where above 0, the zeros the header ends with at the
  // least, as many more as end it on a segment of 254 bytes (libopusenc's
  // padding); `following`, where not empty, the packet after it (both end
  // at granule position 0, as header packets do).
  OggCommentHeader(std::vector<std::byte> library_header, std::size_t magic_bytes,
                   std::shared_ptr<const std::string> last_comment, int least_padding,
                   std::vector<std::byte> following = {});

  // Writes the pages of stream `serial` numbered from `first_page` to
  // `output`, where `at` bytes were written before them, and says how many
  // it wrote. With `late_comments`, keeps room for them; `late_comments`
  // must then outlive this.
  Status write(ByteOutput& output, int64_t at, uint32_t serial, uint32_t first_page,
               const LateComments* late_comments, uint32_t& pages);

  // With late comments, waits for them and writes the pages again over
  // those written first, which `output` holds; a failure of theirs, or more
  // of them than their room, is its failure. Without, does nothing.
  Status complete(SeekableOutput& output);

 private:
  Status write_pages(ByteOutput& output, uint32_t late_count, uint32_t& pages);

  std::vector<std::byte> library_header_;
  std::size_t magic_bytes_;
  std::shared_ptr<const std::string> last_comment_;  // null: none
  int least_padding_;
  std::vector<std::byte> following_;
  int64_t at_ = 0;
  uint32_t serial_ = 0;
  uint32_t first_page_ = 0;
  uint32_t pages_ = 0;
  const LateComments* late_comments_ = nullptr;
  std::size_t header_bytes_ = 0;    // padded, as first written
  std::vector<std::byte> late_;     // the late comments as stored, once known
  std::vector<std::byte> padding_;  // the zeros that end the header
};

}  // namespace kelbo
