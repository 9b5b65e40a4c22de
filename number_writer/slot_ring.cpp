#include "number_writer/slot_ring.h"

chunk_slot* claim_next_chunk(slot_ring& ring, std::unique_lock<std::mutex>& locked) {
  const auto claimable = [&] {
    const chunk_slot& next = slot_of(ring, ring.next_chunk);
    return ring.stopping || (!ring.starting_workers && next.state == slot_state::free &&
                             next.chunk == ring.next_chunk);
  };
  ring.claims_wake.wait(locked, claimable);
  if (ring.stopping) return nullptr;
  chunk_slot& slot = slot_of(ring, ring.next_chunk++);
  // A slot set free woke only this worker: the next may be free as well.
  if (claimable()) ring.claims_wake.notify_one();
  slot.state = slot_state::finding_start;
  slot.start = unknown_start;
  slot.end = chunk_end::stopped_early;
  slot.spill_size = 0;
  slot.published.store(0, std::memory_order_relaxed);
  slot.unwanted.store(false, std::memory_order_relaxed);
  return &slot;
}

bool begin_converting(chunk_slot& slot, std::uint64_t start) {
  if (slot.state == slot_state::abandoned) return false;
  slot.state = slot_state::converting;
  slot.start = start;
  return true;
}

void offer_full_buffers(slot_ring& ring, chunk_slot& slot, std::unique_lock<std::mutex>& locked) {
  slot.published.store(slot.output.used, std::memory_order_release);
  slot.state = slot_state::handing_over;
  if (slot.chunk == ring.chunk_being_written) ring.writer_wakes.notify_one();
  ring.workers_wake.wait(locked, [&] { return slot.state != slot_state::handing_over; });
}

void give_buffers_back(slot_ring& ring, chunk_slot& slot) {
  slot.spill_size = 0;
  slot.published.store(0, std::memory_order_relaxed);
  slot.state = slot_state::converting;
  ring.workers_wake.notify_all();
}

void abandon(slot_ring& ring, chunk_slot& slot) {
  if (slot.state == slot_state::finding_start || slot.state == slot_state::converting ||
      slot.state == slot_state::handing_over) {
    slot.state = slot_state::abandoned;
    slot.unwanted.store(true, std::memory_order_relaxed);
    ring.workers_wake.notify_all();
  }
}

void finish_chunk(slot_ring& ring, chunk_slot& slot) {
  slot.published.store(slot.output.used, std::memory_order_release);
  slot.state = slot_state::done;
  // Nothing behind the end of the data is ever needed.
  if (slot.end == chunk_end::data_ended || slot.end == chunk_end::read_failed) {
    ring.stopping = true;
    ring.claims_wake.notify_all();
    for (std::size_t i = 0; i < ring.size; ++i) {
      chunk_slot& later = ring.slots[i];
      if (later.chunk > slot.chunk && later.state != slot_state::free) {
        later.unwanted.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (slot.chunk == ring.chunk_being_written || ring.stopping) ring.writer_wakes.notify_one();
}

void release_slots_before(slot_ring& ring, std::uint64_t chunk) {
  for (; ring.next_to_release < chunk; ++ring.next_to_release) {
    chunk_slot& slot = slot_of(ring, ring.next_to_release);
    slot.state = slot_state::free;
    slot.chunk += ring.size;
    ring.claims_wake.notify_one();
  }
}

void stop_claiming(slot_ring& ring) {
  ring.stopping = true;
  for (std::size_t i = 0; i < ring.size; ++i) abandon(ring, ring.slots[i]);
  ring.claims_wake.notify_all();
  ring.workers_wake.notify_all();
}
