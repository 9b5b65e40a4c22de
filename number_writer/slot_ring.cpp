#include "number_writer/slot_ring.h"

#include <chrono>
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace {

// How long a worker watches for its slot before it sleeps until woken.
constexpr std::chrono::microseconds longest_watch{500};

// Tells the processor that this thread only waits, so that a thread beside
// it on the same core runs at full speed meanwhile.
inline void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

bool set_free_for(const slot_ring& ring, std::uint64_t chunk) {
  return ring.released.load(std::memory_order_acquire) + ring.size > chunk;
}

void watch_for_slot(const slot_ring& ring, std::uint64_t chunk) {
  const auto until = std::chrono::steady_clock::now() + longest_watch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (set_free_for(ring, chunk) || ring.stopping.load(std::memory_order_relaxed)) return;
      pause_a_moment();
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

}  // namespace

chunk_slot* claim_next_chunk(slot_ring& ring, std::unique_lock<std::mutex>& locked) {
  ring.claims_wake.wait(locked, [&] { return ring.stopping || !ring.starting_workers; });
  if (ring.stopping) return nullptr;
  // Taken in order now, so that each worker waits for a slot of its own.
  const std::uint64_t chunk = ring.next_chunk++;
  chunk_slot& slot = slot_of(ring, chunk);
  const auto claimable = [&] {
    return ring.stopping || (slot.state == slot_state::free && slot.chunk == chunk);
  };
  if (!claimable()) {
    locked.unlock();
    watch_for_slot(ring, chunk);
    locked.lock();
    ++ring.workers_asleep;
    ring.claims_wake.wait(locked, claimable);
    --ring.workers_asleep;
  }
  if (ring.stopping) return nullptr;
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
  if (ring.next_to_release >= chunk) return;
  for (; ring.next_to_release < chunk; ++ring.next_to_release) {
    chunk_slot& slot = slot_of(ring, ring.next_to_release);
    slot.state = slot_state::free;
    slot.chunk += ring.size;
  }
  ring.released.store(ring.next_to_release, std::memory_order_release);
  // Each sleeper waits for a slot of its own.
  if (ring.workers_asleep > 0) ring.claims_wake.notify_all();
}

void stop_claiming(slot_ring& ring) {
  ring.stopping = true;
  for (std::size_t i = 0; i < ring.size; ++i) abandon(ring, ring.slots[i]);
  ring.claims_wake.notify_all();
  ring.workers_wake.notify_all();
}
