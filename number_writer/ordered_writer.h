// The order of the threaded run's output: the chunks' elements, taken in
// the chunks' order, go out in pieces of the output's capacity, the very
// pieces one thread writes. A piece is written from where its elements lie,
// in the chunks' own buffers, gathered in one call; until then they are
// pending, and those buffers must stay as they are. One thread uses a
// writer, and nothing in it waits or locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "streams/element_output.h"

// Elements taken from a chunk and not written yet.
struct pending_elements {
  const unsigned char* bytes = nullptr;
  std::size_t count = 0;
  std::uint64_t chunk = 0;
};

struct ordered_writer {
  output_stream* output = nullptr;
  // In the order taken; while any are pending, the output's own buffer is
  // empty, and they make less than a piece.
  pending_elements pending[platform::most_pieces];
  std::size_t pending_count = 0;
  std::size_t pending_bytes = 0;
};

// Takes `count` bytes of whole elements of `chunk` behind all taken before;
// they may stay pending where they lie.
void take_elements(ordered_writer& writer, std::uint64_t chunk, const unsigned char* bytes,
                   std::size_t count);
// Copies the pending elements into the output's own buffer, from where
// they are written as before, so that their chunks' buffers may be used
// again; an interrupt or the close then writes them out.
void copy_pending_to_buffer(ordered_writer& writer);
// Copies them there too when the first of them is `distance` chunks or
// more before `chunk`, so that the buffers of the chunks that come next
// are not kept from use.
void copy_pending_far_behind(ordered_writer& writer, std::uint64_t chunk, std::uint64_t distance);
// The first chunk with elements pending, or `none` when nothing is.
std::uint64_t first_pending_chunk(const ordered_writer& writer, std::uint64_t none);
