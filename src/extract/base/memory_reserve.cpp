#include "extract/base/memory_reserve.h"

#include <new>

namespace kelbo {

MemoryReserve::MemoryReserve(std::size_t bytes) : bytes_(bytes) { take(); }

MemoryReserve::~MemoryReserve() { release(); }

// The allocation function itself, not a new-expression, so that the
// compiler keeps it although nothing reads or writes the block.
void MemoryReserve::take() { block_ = ::operator new(bytes_, std::nothrow); }

void MemoryReserve::release() {
  ::operator delete(block_);
  block_ = nullptr;
}

}  // namespace kelbo
