// Comments an output can have only once work running beside its encoding is
// done: the loudness figures of the whole set, measured while the files are
// written. A file whose header can be completed at the end (FLAC's, and the
// comment header of Ogg Vorbis and Opus) leaves room for them and fills them
// in there; WAV and the streams wait for them first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/base/status.h"

namespace kelbo {

class LateComments {
 public:
  LateComments() = default;
  LateComments(const LateComments&) = delete;
  LateComments& operator=(const LateComments&) = delete;
  virtual ~LateComments() = default;

  // The most the comments can take as stored in a Vorbis comment block
  // (each with its 4-byte length), whatever the figures turn out to be.
  [[nodiscard]] virtual std::size_t max_bytes() const = 0;

  // Blocks until they are known; gives the "KEY=value" comments, or the
  // failure of the work they come from.
  virtual Status wait(std::vector<std::string>& comments) const = 0;
};

}  // namespace kelbo
