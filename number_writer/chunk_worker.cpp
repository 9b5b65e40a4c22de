#include "number_writer/chunk_worker.h"

#include <cstring>
#include <new>

#include "number_writer/word_loop.h"
#include "streams/chunk_cuts.h"

namespace {

// A cut lies mostly within the first few bytes looked at.
constexpr std::size_t first_look = 4096;

std::uint64_t range_end(const chunk_job& job, std::uint64_t chunk) {
  return (chunk + 1) * job.chunk_size;
}

// What the worker's output hands its full buffers to.
struct hand_over_place {
  slot_ring* ring;
  chunk_slot* slot;
};

// A worker's full buffer is spilled while there is room, or else waits
// until every chunk before its own is written out; then the writing thread
// takes it and hands it back empty.
void hand_over_in_turn(void* context, output_stream& output) {
  const hand_over_place& place = *static_cast<const hand_over_place*>(context);
  slot_ring& ring = *place.ring;
  chunk_slot& slot = *place.slot;
  const bool room = slot.spill_size + output.used <= ring.spill_capacity;
  // Behind the spill's size the writing thread never looks.
  if (room) std::memcpy(slot.spill.get() + slot.spill_size, output.buffer, output.used);
  std::unique_lock<std::mutex> locked(ring.lock);
  if (slot.state == slot_state::converting) {
    if (room) {
      slot.spill_size += output.used;
      slot.published.store(0, std::memory_order_relaxed);
    } else {
      offer_full_buffers(ring, slot, locked);
    }
  }
  if (slot.state == slot_state::abandoned) output.failed = true;
}

// Where `chunk` begins, found by reading its range into the scratch
// stream's block from its own source, or unknown_start, with slot.end
// telling why: the data ended, no place to cut at was found, or a read
// failed.
std::uint64_t find_start(const chunk_job& job, chunk_slot& slot, text_stream& scratch) {
  const std::uint64_t first = slot.chunk * job.chunk_size;
  // The byte in front of a cut decides it.
  std::uint64_t offset = first - 1;
  const std::uint64_t last = range_end(job, slot.chunk) - 1;
  std::size_t most = first_look;
  while (offset < last) {
    if (slot.unwanted.load(std::memory_order_relaxed)) return unknown_start;
    const std::uint64_t left = last - offset;
    const std::size_t wanted = left < most ? static_cast<std::size_t>(left) : most;
    const long count = platform::read_at(scratch.source, scratch.block, wanted, offset);
    if (count < 0) return unknown_start;  // the chunk before decides what its bytes hold
    if (count == 0) {
      slot.end = chunk_end::data_ended;
      return unknown_start;
    }
    const auto got = static_cast<std::size_t>(count);
    const std::size_t from = first > offset ? static_cast<std::size_t>(first - offset) : 0;
    const std::size_t cut = first_cut(scratch.block, got, from);
    if (cut != no_cut) return offset + cut;
    offset += got;
    most = block_capacity;
  }
  slot.end = chunk_end::run_through;
  return unknown_start;
}

void convert_chunk(const chunk_job& job, chunk_slot& slot, text_stream& stream,
                   hand_over_place& place) {
  output_stream& output = slot.output;
  output.used = 0;
  output.failed = false;
  place.slot = &slot;
  output.sink = {&place, hand_over_in_turn, &slot.published};
  const std::uint64_t start = slot.chunk == 0 ? 0 : find_start(job, slot, stream);
  if (start == unknown_start) return;
  {
    std::lock_guard<std::mutex> locked(job.ring->lock);
    if (!begin_converting(slot, start)) return;
  }
  convert_chunk_from(job, slot, start, stream, output, &slot.unwanted);
}

}  // namespace

void convert_chunk_from(const chunk_job& job, chunk_slot& slot, std::uint64_t start,
                        text_stream& stream, output_stream& output,
                        const std::atomic<bool>* unwanted) {
  attach_part_of_file(stream, stream.source, start, range_end(job, slot.chunk));
  stream.cancel = unwanted;
  const words_end end = convert_words(stream, job.element_width, false, output);
  if (stream.cancelled) {
    slot.end = chunk_end::stopped_early;
    return;
  }
  switch (end) {
    case words_end::read_failed:
      slot.end = chunk_end::read_failed;
      break;
    case words_end::input_ended:
      slot.end = stream.stopped ? chunk_end::at_cut : chunk_end::data_ended;
      slot.cut_at = stream.cut_at;
      break;
    default:
      slot.end = chunk_end::stopped_early;
      break;
  }
}

void work(const chunk_job& job, stream_room& room) {
  text_stream& stream = *new (room.bytes) text_stream;
  // Each reads through a handle of its own: some systems take the reads of
  // one handle one at a time.
  stream.source = platform::open_own_reader(job.input);
  slot_ring& ring = *job.ring;
  hand_over_place place{&ring, nullptr};
  std::unique_lock<std::mutex> locked(ring.lock);
  while (chunk_slot* slot = claim_next_chunk(ring, locked)) {
    convert_chunk(job, *slot, stream, place);
    locked.lock();
    finish_chunk(ring, *slot);
  }
  locked.unlock();
  platform::close_own_reader(job.input, stream.source);
  locked.lock();
  end_worker(ring);
}
