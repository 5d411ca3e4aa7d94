#include "memory/growing_block.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__) && UINTPTR_MAX > 0xffffffffu
#define DU_RESERVED_BLOCKS 1
#include <sys/mman.h>
#elif defined(_WIN32)
#define DU_WINDOWS_BLOCKS 1
#include <windows.h>
#endif

namespace platform {

namespace {

constexpr std::size_t kMinimum = 4096;
constexpr std::size_t kRoundUp = std::size_t{2} << 20;  // a huge page

std::size_t grown(std::size_t capacity, std::size_t needed) {
    std::size_t next = capacity < kMinimum ? kMinimum : capacity;
    while (next < needed) next += next / 2;
    return next;
}

#ifdef DU_RESERVED_BLOCKS
// Address space is plentiful on 64-bit systems: a range this large is reserved at once, and
// only the part in use is made readable and writable (and so counted against the system's
// memory). A text that outgrows it moves once to a range twice its size.
constexpr std::size_t kReservedRange = std::size_t{64} << 30;

std::size_t roundUp(std::size_t n) { return (n + kRoundUp - 1) / kRoundUp * kRoundUp; }

// A range of `size` bytes (a multiple of the huge page) starting on a huge page, no access
// yet; nullptr when the system refuses.
char* reserveRange(std::size_t size) {
    void* raw = mmap(nullptr, size + kRoundUp, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kRoundUp - 1) / kRoundUp * kRoundUp;
    // The unaligned head and the tail beyond the range go back at once.
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + kRoundUp;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    return reinterpret_cast<char*>(aligned);
}

bool makeUsable(char* from, std::size_t bytes) {
    if (mprotect(from, bytes, PROT_READ | PROT_WRITE) != 0) return false;
    // A hint only: the system may have no huge pages to give, or none configured.
    madvise(from, bytes, MADV_HUGEPAGE);
    return true;
}
#endif

#ifdef DU_WINDOWS_BLOCKS
std::size_t roundUp(std::size_t n) { return (n + kRoundUp - 1) / kRoundUp * kRoundUp; }

// Half of the process's address space, at most 64 GiB: 1 GiB in a 32-bit process of 2 GiB
// (2 GiB with 4 GiB, large-address-aware on 64-bit Windows), so that the libraries, the
// database client and the replies keep the other half.
std::size_t windowsRange() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    const unsigned long long total =
        GlobalMemoryStatusEx(&status) ? status.ullTotalVirtual : (1ull << 31);
    const unsigned long long half = total / 2;
    return roundUp(static_cast<std::size_t>(half < (64ull << 30) ? half : (64ull << 30)));
}

// The largest range of at most `size` bytes, and at least `needed`, that the address space
// still has in one piece; its size in `size`. nullptr when there is none.
char* reserveWindowsRange(std::size_t& size, std::size_t needed) {
    for (std::size_t tried = size; tried >= needed && tried >= kRoundUp;
         tried = roundUp(tried / 4 * 3)) {
        if (void* range = VirtualAlloc(nullptr, tried, MEM_RESERVE, PAGE_NOACCESS)) {
            size = tried;
            return static_cast<char*>(range);
        }
        if (tried == kRoundUp) break;
    }
    return nullptr;
}

bool commit(char* from, std::size_t bytes) {
    return VirtualAlloc(from, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}
#endif

}  // namespace

GrowingBlock::GrowingBlock(GrowingBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

GrowingBlock& GrowingBlock::operator=(GrowingBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

void GrowingBlock::reserve(std::size_t needed, std::size_t kept) {
    if (needed <= capacity_) return;
    if (limit_ != 0 && needed > limit_) throw BlockTooLarge(needed, limit_);
#ifdef DU_RESERVED_BLOCKS
    // Small texts stay on the heap; a block is reserved once a text passes a huge page.
    if (needed > kRoundUp) {
        const std::size_t usable = roundUp(grown(capacity_, needed));
        if (reserved_ != 0 && usable <= reserved_) {
            if (!makeUsable(data_ + capacity_, usable - capacity_)) throw std::bad_alloc();
            capacity_ = usable;
            return;
        }
        const std::size_t range =
            usable > kReservedRange / 2 ? roundUp(usable * 2) : kReservedRange;
        if (char* fresh = reserveRange(range)) {
            if (!makeUsable(fresh, usable)) {
                munmap(fresh, range);
                throw std::bad_alloc();
            }
            adopt(fresh, usable, range, kept);
            return;
        }
        // No address range to be had: the heap, as elsewhere.
        if (reserved_ != 0) {
            const std::size_t size = grown(capacity_, needed);
            auto* moved = static_cast<char*>(std::malloc(size));
            if (moved == nullptr) throw std::bad_alloc();
            std::memcpy(moved, data_, kept);
            release();
            data_ = moved;
            capacity_ = size;
            return;
        }
    }
#endif
#ifdef DU_WINDOWS_BLOCKS
    if (needed > kRoundUp) {
        if (reserved_ != 0) {
            if (needed > reserved_) throw BlockTooLarge(needed, reserved_);
            std::size_t usable = roundUp(grown(capacity_, needed));
            if (usable > reserved_) usable = reserved_;
            if (!commit(data_ + capacity_, usable - capacity_)) throw std::bad_alloc();
            capacity_ = usable;
            return;
        }
        const std::size_t limit =
            limit_ != 0 && roundUp(limit_) < windowsRange() ? roundUp(limit_) : windowsRange();
        if (needed > limit) throw BlockTooLarge(needed, limit);
        std::size_t range = limit;
        if (char* fresh = reserveWindowsRange(range, roundUp(needed))) {
            std::size_t usable = roundUp(grown(capacity_, needed));
            if (usable > range) usable = range;
            if (!commit(fresh, usable)) {
                VirtualFree(fresh, 0, MEM_RELEASE);
                throw std::bad_alloc();
            }
            adopt(fresh, usable, range, kept);
            return;
        }
        // No range of that size left in one piece: the heap, as for small texts.
    }
#endif
    (void)kept;  // realloc keeps every byte
    const std::size_t size = grown(capacity_, needed);
    void* moved = std::realloc(data_, size);
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = size;
}

void GrowingBlock::adopt(char* range, std::size_t usable, std::size_t reserved, std::size_t kept) {
    if (kept > 0) std::memcpy(range, data_, kept);
    release();
    data_ = range;
    capacity_ = usable;
    reserved_ = reserved;
}

void GrowingBlock::release() {
#ifdef DU_WINDOWS_BLOCKS
    if (reserved_ != 0) {
        VirtualFree(data_, 0, MEM_RELEASE);
        data_ = nullptr;
        capacity_ = reserved_ = 0;
        return;
    }
#endif
#ifdef DU_RESERVED_BLOCKS
    if (reserved_ != 0) {
        munmap(data_, reserved_);
        data_ = nullptr;
        capacity_ = reserved_ = 0;
        return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

}  // namespace platform
