// A worker thread of the threaded run: it claims chunks from the ring,
// finds where each begins, converts it into its slot's buffers and hands
// the full ones over in the chunk's turn, until no more are claimed.
#pragma once

#include <atomic>
#include <cstdint>

#include "number_writer/slot_ring.h"
#include "platform/platform.h"
#include "streams/text_stream.h"

// What every worker of a run shares, fixed before they start.
struct chunk_job {
  slot_ring* ring = nullptr;
  platform::file_handle input = platform::no_file;
  std::int8_t element_width = 1;
  std::uint64_t chunk_size = 0;
};

// Room for a worker's text stream, cleared by the worker that reads through
// it rather than all at once by the thread that starts them.
struct stream_room {
  alignas(text_stream) unsigned char bytes[sizeof(text_stream)];
};

// The body of a worker thread. Nothing in it throws: all it uses was made
// before it started.
void work(const chunk_job& job, stream_room& room);

// Converts `slot.chunk` from `start` on through `stream` into `output`,
// and sets `slot.end` to how it ended; the chunk's elements stop early
// once `unwanted`, where given, is set.
void convert_chunk_from(const chunk_job& job, chunk_slot& slot, std::uint64_t start,
                        text_stream& stream, output_stream& output,
                        const std::atomic<bool>* unwanted);
