/*
 * Maps memory in whole 2 MiB pages at an aligned address by mapping too much and trimming both
 * ends, and unmaps it on destruction.
 */
#include "library_index/store/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

#include "support/platform.h"

namespace cinderwick {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

std::optional<LargeBuffer> LargeBuffer::allocate(std::size_t size) {
    // The upper bound keeps the rounding and the extra page below from wrapping around.
    if (size == 0 || size > SIZE_MAX - 2 * kLargePage) return std::nullopt;
    const std::size_t length = (size + kLargePage - 1) / kLargePage * kLargePage;
    // Map one large page more than needed and give back what lies outside
    // the aligned block.
    void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    char* const start = static_cast<char*>(mapped);
    // A start 1 MiB past a boundary gives a head and a tail of 1 MiB each. An aligned start gives
    // no head and a tail of 2 MiB, so only the head can be empty.
    const std::size_t head = (kLargePage - reinterpret_cast<std::uintptr_t>(start) % kLargePage) % kLargePage;
    if (head > 0) ::munmap(start, head);
    ::munmap(start + head + length, kLargePage - head);
    char* const data = start + head;
    prefer_large_pages(data, length);
    return LargeBuffer(data, length);
}

LargeBuffer::~LargeBuffer() {
    // A moved-from buffer holds null and has nothing to unmap.
    if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace cinderwick
