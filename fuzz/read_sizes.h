// Read sizes the way real sources deliver them: a terminal a line at a time,
// a pipe in short and uneven pieces, a file a whole block at once.
#pragma once

#include <cstddef>
#include <cstdint>

class read_sizes {
 public:
  explicit read_sizes(std::uint32_t seed) : state_((seed * 2654435761u + 0x9E3779B9u) | 1u) {}

  std::uint32_t next() {
    // xorshift32: small, and the same sequence on every host for one seed.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  // How much one read gives when `capacity` bytes were asked for.
  std::size_t size(std::size_t capacity) {
    const std::uint32_t pick = next();
    std::size_t size = capacity;
    switch (pick & 3u) {
      case 0:
        size = 1 + (pick >> 8) % 8;
        break;
      case 1:
        size = 1 + (pick >> 8) % 80;
        break;
      case 2:
        size = 1 + (pick >> 8) % 4096;
        break;
      default:
        break;  // all that was asked for, as a regular file gives
    }
    return size < capacity ? size : capacity;
  }

 private:
  std::uint32_t state_;
};
