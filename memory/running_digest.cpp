#include "memory/running_digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian, whatever the machine: a digest must not depend on where it was made. One load
// (and a swap where the machine is big-endian): a script is digested twice, as it is written
// and as it is read back, and a load a byte at a time made that a tenth of the upload's CPU.
template <typename T>
T readLittle(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        T swapped = 0;
        for (std::size_t i = 0; i < sizeof v; ++i, v >>= 8) swapped = (swapped << 8) | (v & 0xFF);
        v = swapped;
    }
    return v;
}

std::uint64_t read64(const unsigned char* p) { return readLittle<std::uint64_t>(p); }
std::uint32_t read32(const unsigned char* p) { return readLittle<std::uint32_t>(p); }

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
    acc += input * kPrime2;
    acc = rotl(acc, 31);
    return acc * kPrime1;
}

std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t lane) {
    acc ^= round(0, lane);
    return acc * kPrime1 + kPrime4;
}

inline void stripe(std::uint64_t (&lanes)[4], const unsigned char* p) {
    for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], read64(p + 8 * i));
}

// Whole stripes from `p`, `count` of them. The lanes are worked in locals: the bytes may alias
// the digest's own members for all the compiler knows, which would store and load every lane
// at every stripe, inside each lane's chain of multiplications.
void stripes(std::uint64_t (&lanes)[4], const unsigned char* p, std::size_t count) {
    std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    for (; count > 0; --count, p += 32) {
        a = round(a, read64(p));
        b = round(b, read64(p + 8));
        c = round(c, read64(p + 16));
        d = round(d, read64(p + 24));
    }
    lanes[0] = a;
    lanes[1] = b;
    lanes[2] = c;
    lanes[3] = d;
}

}  // namespace

void RunningDigest::reset() {
    lanes_[0] = kPrime1 + kPrime2;
    lanes_[1] = kPrime2;
    lanes_[2] = 0;
    lanes_[3] = 0 - kPrime1;
    heldBytes_ = 0;
    total_ = 0;
}

void RunningDigest::add(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    total_ += left;
    if (heldBytes_ > 0) {
        const std::size_t take = std::min(left, kStripe - heldBytes_);
        std::memcpy(held_ + heldBytes_, p, take);
        heldBytes_ += take;
        p += take;
        left -= take;
        if (heldBytes_ < kStripe) return;
        stripe(lanes_, held_);
        heldBytes_ = 0;
    }
    const std::size_t whole = left / kStripe;
    stripes(lanes_, p, whole);
    p += whole * kStripe;
    left -= whole * kStripe;
    if (left > 0) std::memcpy(held_, p, left);
    heldBytes_ = left;
}

std::uint64_t RunningDigest::value() const {
    std::uint64_t h;
    if (total_ >= kStripe) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) h = mergeRound(h, lane);
    } else {
        h = kPrime5;
    }
    h += total_;
    const unsigned char* p = held_;
    std::size_t left = heldBytes_;
    for (; left >= 8; p += 8, left -= 8) {
        h ^= round(0, read64(p));
        h = rotl(h, 27) * kPrime1 + kPrime4;
    }
    if (left >= 4) {
        h ^= std::uint64_t(read32(p)) * kPrime1;
        h = rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
        left -= 4;
    }
    for (; left > 0; ++p, --left) {
        h ^= *p * kPrime5;
        h = rotl(h, 11) * kPrime1;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

}  // namespace platform
