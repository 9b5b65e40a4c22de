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

// True once `seen_it` does, false when that took too long.
template <typename condition>
bool watch_until(const condition& seen_it) {
  const auto until = std::chrono::steady_clock::now() + longest_watch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (seen_it()) return true;
      pause_a_moment();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// True once the slot of `chunk` is set free or the run stops.
bool watch_for_slot(const slot_ring& ring, std::uint64_t chunk) {
  return watch_until(
      [&] { return set_free_for(ring, chunk) || ring.stopping.load(std::memory_order_relaxed); });
}

void count_step(slot_ring& ring) {
  ring.worker_steps.store(ring.worker_steps.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
}

bool claimable(slot_ring& ring) {
  const chunk_slot& next = slot_of(ring, ring.next_chunk);
  return !ring.starting_workers && next.state == slot_state::free && next.chunk == ring.next_chunk;
}

// Waits until the next chunk may be claimed or the run stops.
void wait_for_claim(slot_ring& ring, std::unique_lock<std::mutex>& locked) {
  bool watches = false;
  while (!ring.stopping && !claimable(ring)) {
    if (!watches && !ring.watched && !ring.starting_workers) {
      ring.watched = true;
      watches = true;
    }
    if (watches) {
      const std::uint64_t chunk = ring.next_chunk;
      locked.unlock();
      const bool seen = watch_for_slot(ring, chunk);
      locked.lock();
      if (seen) continue;
      // The writing thread is held up: it wakes a worker once it sets a
      // slot free, which it may have done since the last look, waking none.
      ring.watched = false;
      watches = false;
      if (ring.stopping || claimable(ring)) break;
    }
    ++ring.workers_asleep;
    ring.claims_wake.wait(locked);
    --ring.workers_asleep;
    if (ring.watch_handed) {
      ring.watch_handed = false;
      watches = true;
    }
  }
  if (watches) ring.watched = false;
}

// True when a sleeping worker is to be woken to watch.
bool hand_on_watch(slot_ring& ring) {
  if (ring.watched || ring.workers_asleep == 0) return false;
  ring.watched = true;
  ring.watch_handed = true;
  return true;
}

}  // namespace

bool watch_for_worker_step(const slot_ring& ring, std::uint64_t seen) {
  return watch_until([&] { return ring.worker_steps.load(std::memory_order_acquire) != seen; });
}

void lock_without_sleeping(std::unique_lock<std::mutex>& locked) {
  for (int i = 0; i < 4096; ++i) {
    if (locked.try_lock()) return;
    pause_a_moment();
  }
  locked.lock();
}

chunk_slot* claim_next_chunk(slot_ring& ring, std::unique_lock<std::mutex>& locked) {
  wait_for_claim(ring, locked);
  if (ring.stopping) return nullptr;
  chunk_slot& slot = slot_of(ring, ring.next_chunk++);
  const bool wake_watcher = hand_on_watch(ring);
  slot.state = slot_state::finding_start;
  slot.start = unknown_start;
  slot.end = chunk_end::stopped_early;
  slot.spill_size = 0;
  slot.published.store(0, std::memory_order_relaxed);
  slot.unwanted.store(false, std::memory_order_relaxed);
  // A wake-up takes long enough for the writing thread, which takes the
  // lock for every chunk, to find it held and sleep.
  locked.unlock();
  if (wake_watcher) ring.claims_wake.notify_one();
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
  count_step(ring);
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
  count_step(ring);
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
  if (!ring.watched && ring.workers_asleep > 0) ring.claims_wake.notify_one();
}

void stop_claiming(slot_ring& ring) {
  ring.stopping = true;
  for (std::size_t i = 0; i < ring.size; ++i) abandon(ring, ring.slots[i]);
  ring.claims_wake.notify_all();
  ring.workers_wake.notify_all();
}

void end_worker(slot_ring& ring) {
  if (--ring.workers_running > 0) return;
  count_step(ring);
  ring.writer_wakes.notify_one();
}
