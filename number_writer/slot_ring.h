// The ring of chunk slots that the workers and the writing thread share.
// Chunk k lives in slot k mod size, from the claim of its worker until its
// elements are written; each step of a slot from one state to the next is
// a function below, taken under the ring's one lock. Beside each shared
// field: who writes it, and when.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "streams/element_output.h"

constexpr std::uint64_t unknown_start = UINT64_MAX;

enum class chunk_end {
  at_cut,         // at the place where the next chunk begins
  run_through,    // no place to cut at in its range: the chunk before runs through it
  data_ended,     // the end of the file, or a 0x1A
  read_failed,    // the elements of the words before the failed read are in it
  stopped_early,  // its worker stopped before the chunk's end, as it was not wanted
};

enum class slot_state {
  free,           // waits for its next chunk to be claimed
  finding_start,  // claimed: its worker looks for the place where the chunk begins
  converting,     // its start is known, and its elements fill its buffers
  handing_over,   // its buffers are full and wait until its turn comes
  abandoned,      // its elements are not wanted: its worker stops at its next read
  done,           // its worker is finished with it
};

struct chunk_slot {
  // The chunk it is claimed for, or the next one to be; the writing thread
  // moves it on under the lock as it sets the slot free.
  std::uint64_t chunk = 0;
  slot_state state = slot_state::free;  // under the lock, by the step taken
  // Where its worker began to convert; set under the lock as it leaves
  // finding_start.
  std::uint64_t start = unknown_start;
  // Set by its worker, without the lock, before the slot is done; read by
  // the writing thread once it is.
  chunk_end end = chunk_end::stopped_early;
  std::uint64_t cut_at = 0;
  // Full buffers of the chunk, spilled here in order until its turn comes:
  // its worker copies behind `spill_size` without the lock and counts them
  // in under it; the writing thread reads up to `spill_size`, under the
  // lock or while the worker waits for it.
  std::unique_ptr<unsigned char[]> spill;
  std::size_t spill_size = 0;
  // Bytes of whole elements in `output.buffer` that the writing thread may
  // take at an interrupt: stored by the worker with release, and put back
  // to 0 under the lock whenever the buffer is taken away. Stored after
  // every word that is not plain, so on a line of its own (docs/threads.md).
  alignas(64) std::atomic<std::size_t> published{0};
  // Set under the lock once nothing more of the chunk is wanted: its
  // worker, which reads it without the lock, stops at its next read.
  std::atomic<bool> unwanted{false};
  // Its worker's; the writing thread reads it only while the slot hands
  // over, the worker waiting, or once it is done.
  output_stream output;
};

struct slot_ring {
  std::unique_ptr<chunk_slot[]> slots;  // made before the workers start
  std::size_t size = 0;
  std::size_t spill_capacity = 0;
  std::mutex lock;
  // Workers wait for a chunk to claim on one, for their buffers to be taken
  // on the other.
  std::condition_variable claims_wake;
  std::condition_variable workers_wake;
  // Woken only for the chunk being written out, or when the workers stop.
  std::condition_variable writer_wakes;
  // Set under the lock; read without it by the workers watching for their
  // slot: no more chunks are claimed.
  std::atomic<bool> stopping{false};
  // By the writing thread, under the lock, after the slots it set free:
  // `next_to_release`, for the workers watching without the lock.
  std::atomic<std::uint64_t> released{0};
  // Counted up under the lock by each step the writing thread may wait for:
  // a slot done or handing over, a worker ended. It watches the count
  // without the lock a while before it sleeps.
  std::atomic<std::uint64_t> worker_steps{0};
  // All the rest under the lock.
  std::uint64_t next_chunk = 0;  // the next to be claimed
  unsigned workers_running = 0;
  // A worker waiting for the next chunk's slot watches `released` for a
  // while, rather than sleep: the slot is mostly set free sooner than a
  // sleep and a wake-up take, and those would cost the writing thread a
  // system call for every slot. One watches at a time, so that waiting
  // workers take no processor from those that work; as it claims the
  // chunk, it wakes a sleeping worker to watch for the next.
  bool watched = false;
  bool watch_handed = false;    // the next worker to wake watches
  unsigned workers_asleep = 0;  // waiting on claims_wake
  // No chunk is claimed while threads are still being started (see
  // docs/threads.md).
  bool starting_workers = true;
  // By the writing thread: the chunk it writes out, which a worker wakes it for.
  std::uint64_t chunk_being_written = 0;
  // By the writing thread: the first chunk whose slot is not yet set free.
  std::uint64_t next_to_release = 0;
};

inline chunk_slot& slot_of(slot_ring& ring, std::uint64_t chunk) {
  return ring.slots[chunk % ring.size];
}

inline bool claimed_for(const chunk_slot& slot, std::uint64_t chunk) {
  return slot.chunk == chunk && slot.state != slot_state::free;
}

// Takes the ring's lock into `locked`, for the writing thread, which sets
// the pace of the run: the lock is held for a few steps only, shorter than
// a sleep and a wake-up take, so it tries a while before it sleeps.
void lock_without_sleeping(std::unique_lock<std::mutex>& locked);

// Waits a while, without the lock, for a step of the workers after the
// `seen` one; false when none came.
bool watch_for_worker_step(const slot_ring& ring, std::uint64_t seen);

// The steps of a slot, each taken with the ring's lock held.

// free -> finding_start, by a worker, returned with the lock let go; null,
// the lock still held, once no more are claimed.
chunk_slot* claim_next_chunk(slot_ring& ring, std::unique_lock<std::mutex>& locked);
// finding_start -> converting, by its worker; false when it was abandoned.
bool begin_converting(chunk_slot& slot, std::uint64_t start);
// converting -> handing_over, by its worker, which then waits for the step back.
void offer_full_buffers(slot_ring& ring, chunk_slot& slot, std::unique_lock<std::mutex>& locked);
// handing_over -> converting, by the writing thread, once it took the buffers.
void give_buffers_back(slot_ring& ring, chunk_slot& slot);
// finding_start, converting or handing_over -> abandoned, by the writing thread.
void abandon(slot_ring& ring, chunk_slot& slot);
// Any claimed state but handing_over -> done, by its worker.
void finish_chunk(slot_ring& ring, chunk_slot& slot);
// done (or free, when no worker claimed them) -> free for the chunk that
// comes `size` chunks later, by the writing thread: the slots of the
// chunks before `chunk`, in order.
void release_slots_before(slot_ring& ring, std::uint64_t chunk);
// Every claimed slot -> abandoned, and no more claims, by the writing thread.
void stop_claiming(slot_ring& ring);
// A worker ends, the lock held: the writing thread waits for the last.
void end_worker(slot_ring& ring);
