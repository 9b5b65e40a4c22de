#include "number_writer/parallel_run.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "number_writer/chunk_worker.h"
#include "number_writer/invariant.h"
#include "number_writer/ordered_writer.h"
#include "number_writer/slot_ring.h"

namespace {

// How often the writing thread looks for an interrupt while it waits.
constexpr std::chrono::milliseconds interrupt_check_interval{20};
// What a chunk's spill may hold before its turn to be written has come:
// the elements of the densest text ("0 0 0") of a whole chunk at the
// widest width, so that a worker waits for its turn only on a chunk that a
// long run without a place to cut drew out.
std::size_t spill_capacity_for(std::size_t chunk) {
  return 2 * chunk;
}

// The writing thread's run: everything but the ring is its own.
struct parallel_run {
  slot_ring ring;
  chunk_job job;
  ordered_writer writer;
  // One for each worker, and one for a chunk the writing thread converts.
  std::unique_ptr<stream_room[]> streams;
  std::size_t stream_count = 0;
  text_stream* writer_stream = nullptr;  // made when first needed
  std::vector<std::thread> workers;
  // Where the chunk being written out must begin.
  std::uint64_t expected_start = 0;
  // Set once what the workers made was written out at an interrupt, or
  // they are stopped: nothing more is written then.
  bool written_at_interrupt = false;
  unsigned resources_asked = 0;
};

// Throws what the system throws when it refuses, where a test asks for it.
void as_the_system_may_refuse(parallel_run& run, bool thread) {
  if (parallel_run_refuses == nullptr || !parallel_run_refuses(run.resources_asked++)) return;
  if (thread)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  throw std::bad_alloc();
}

std::uint64_t range_end(const parallel_run& run, std::uint64_t chunk) {
  return (chunk + 1) * run.job.chunk_size;
}

// At an interrupt the chunk being written out gives what it has converted,
// which follows everything written: its spill, and the whole elements its
// worker published of the buffer it fills.
void write_out_published(parallel_run& run) {
  if (run.written_at_interrupt) return;
  run.written_at_interrupt = true;
  copy_pending_to_buffer(run.writer);
  const std::uint64_t chunk = run.ring.chunk_being_written;
  chunk_slot& slot = slot_of(run.ring, chunk);
  if (!claimed_for(slot, chunk) || slot.start != run.expected_start) return;
  if (slot.state != slot_state::converting && slot.state != slot_state::handing_over &&
      slot.state != slot_state::done) {
    return;
  }
  // The spill's size stays: the worker may read it at any time.
  output_stream& output = *run.writer.output;
  append_elements(output, slot.spill.get(), slot.spill_size, true);
  append_elements(output, slot.output.buffer, slot.published.load(std::memory_order_acquire), true);
}

// The writing thread looks at an interrupt at every wait, so that whatever
// the workers do the run ends soon after one.
void look_at_interrupt(parallel_run& run, std::unique_lock<std::mutex>& locked) {
  if (!platform::interrupt_caught()) return;
  write_out_published(run);
  locked.unlock();
  platform::check_for_interrupt();
  // What was published is written already: the run must not go on.
  std::abort();
}

void wait_for_workers(parallel_run& run, std::unique_lock<std::mutex>& locked) {
  slot_ring& ring = run.ring;
  const std::uint64_t seen = ring.worker_steps.load(std::memory_order_relaxed);
  locked.unlock();
  watch_for_worker_step(ring, seen);
  lock_without_sleeping(locked);
  // A step taken since was counted under the lock.
  if (ring.worker_steps.load(std::memory_order_relaxed) == seen) {
    ring.writer_wakes.wait_for(locked, interrupt_check_interval);
  }
  look_at_interrupt(run, locked);
}

void tell_workers_to_stop(parallel_run& run) {
  std::lock_guard<std::mutex> locked(run.ring.lock);
  run.written_at_interrupt = true;
  stop_claiming(run.ring);
  if (parallel_run_stops != nullptr) parallel_run_stops();
}

void wait_for_workers_to_end(parallel_run& run) {
  std::unique_lock<std::mutex> locked(run.ring.lock);
  while (run.ring.workers_running > 0) wait_for_workers(run, locked);
  locked.unlock();
  for (std::thread& worker : run.workers) worker.join();
}

void stop_workers(parallel_run& run) {
  tell_workers_to_stop(run);
  wait_for_workers_to_end(run);
}

enum class chunk_state { converted, to_convert_here, write_failed };

// Waits until `chunk` is converted, writing out the full buffers it hands
// over meanwhile. to_convert_here: no worker converted it (they stopped at
// what looked like the end of the data), or it does not begin where the
// chunk before ended (the file changed, or a read that looked for its start
// failed).
chunk_state wait_for_chunk(parallel_run& run, std::uint64_t chunk) {
  slot_ring& ring = run.ring;
  chunk_slot& slot = slot_of(ring, chunk);
  if (parallel_run_waits_for != nullptr) parallel_run_waits_for(chunk);
  std::unique_lock<std::mutex> locked(ring.lock, std::defer_lock);
  lock_without_sleeping(locked);
  ring.chunk_being_written = chunk;
  for (;;) {
    look_at_interrupt(run, locked);
    if (!claimed_for(slot, chunk)) {
      if (ring.stopping) return chunk_state::to_convert_here;
      wait_for_workers(run, locked);
      continue;
    }
    if (slot.state == slot_state::finding_start || slot.state == slot_state::converting) {
      wait_for_workers(run, locked);
      continue;
    }
    // Its worker stopped early, as the chunk lay behind what looked like
    // the end of the data.
    if (slot.state == slot_state::done && slot.end == chunk_end::stopped_early) {
      return chunk_state::to_convert_here;
    }
    if (slot.start != run.expected_start) {
      abandon(ring, slot);
      while (slot.state != slot_state::done) wait_for_workers(run, locked);
      return chunk_state::to_convert_here;
    }
    if (slot.state == slot_state::done) return chunk_state::converted;
    // Handing over: its worker waits, so its buffers stay as they are
    // until they are given back, and nothing of them may be pending then.
    ZORBEL_INVARIANT(slot.state == slot_state::handing_over);
    locked.unlock();
    take_elements(run.writer, chunk, slot.spill.get(), slot.spill_size);
    take_elements(run.writer, chunk, slot.output.buffer, slot.output.used);
    copy_pending_to_buffer(run.writer);
    lock_without_sleeping(locked);
    if (run.writer.output->failed) {
      // Its worker may now change its buffers: they are not looked at again.
      abandon(ring, slot);
      return chunk_state::write_failed;
    }
    ZORBEL_INVARIANT(first_pending_chunk(run.writer, chunk + 1) > chunk);
    give_buffers_back(ring, slot);
  }
}

// The elements go straight to the output, which an interrupt writes out.
void convert_here(parallel_run& run, chunk_slot& slot) {
  copy_pending_to_buffer(run.writer);
  if (run.writer_stream == nullptr) {
    run.writer_stream = new (run.streams[run.stream_count - 1].bytes) text_stream;
    run.writer_stream->source = run.job.input;
  }
  convert_chunk_from(run.job, slot, run.expected_start, *run.writer_stream, *run.writer.output,
                     nullptr);
}

// Writes the chunks out in order until one ends the words.
words_end write_in_order(parallel_run& run) {
  for (std::uint64_t chunk = 0;; ++chunk) {
    chunk_slot& slot = slot_of(run.ring, chunk);
    const chunk_state state = wait_for_chunk(run, chunk);
    if (state == chunk_state::write_failed) return words_end::write_failed;
    if (chunk > 0 && run.expected_start >= range_end(run, chunk)) {
      // The chunk before ran through this one's whole range.
      slot.end = chunk_end::run_through;
    } else if (state == chunk_state::to_convert_here) {
      convert_here(run, slot);
    } else {
      take_elements(run.writer, chunk, slot.spill.get(), slot.spill_size);
      take_elements(run.writer, chunk, slot.output.buffer, slot.output.used);
    }
    if (run.writer.output->failed) return words_end::write_failed;
    switch (slot.end) {
      case chunk_end::at_cut:
        run.expected_start = slot.cut_at;
        break;
      case chunk_end::run_through:
        break;
      case chunk_end::data_ended:
        return words_end::input_ended;
      case chunk_end::read_failed:
        return words_end::read_failed;
      case chunk_end::stopped_early:
        return words_end::write_failed;
    }
    // Pending elements far behind would keep the slots the workers claim
    // next from being set free.
    copy_pending_far_behind(run.writer, chunk, run.ring.size / 2);
    ZORBEL_INVARIANT(chunk - first_pending_chunk(run.writer, chunk) < run.ring.size / 2);
    std::unique_lock<std::mutex> locked(run.ring.lock, std::defer_lock);
    lock_without_sleeping(locked);
    release_slots_before(run.ring, first_pending_chunk(run.writer, chunk + 1));
  }
}

// The memory of the last run that converted, given back to the system only
// at the start of the next run, or with the process (see docs/threads.md).
chunk_slot* last_run_slots = nullptr;
stream_room* last_run_streams = nullptr;

void give_back_last_runs_memory() {
  delete[] last_run_slots;
  delete[] last_run_streams;
  last_run_slots = nullptr;
  last_run_streams = nullptr;
}

void leave_memory_to_next_run(parallel_run& run) {
  last_run_slots = run.ring.slots.release();
  last_run_streams = run.streams.release();
}

// Everything the run needs, taken before the output is opened; false when
// the system has not that much to give.
bool take_memory(parallel_run& run, const parallel_plan& plan) {
  slot_ring& ring = run.ring;
  try {
    // Room for each worker's chunk and as many converted ones waiting, so
    // that the workers go on while the writing thread is held up now and
    // then (see docs/threads.md).
    ring.size = 2 * std::size_t{plan.workers};
    as_the_system_may_refuse(run, false);
    ring.slots.reset(new chunk_slot[ring.size]);
    for (std::size_t i = 0; i < ring.size; ++i) {
      ring.slots[i].chunk = i;
      // Taken from the system now, but only touched when needed.
      as_the_system_may_refuse(run, false);
      ring.slots[i].spill.reset(new unsigned char[ring.spill_capacity]);
    }
    run.stream_count = std::size_t{plan.workers} + 1;
    as_the_system_may_refuse(run, false);
    run.streams.reset(new stream_room[run.stream_count]);
    as_the_system_may_refuse(run, false);
    run.workers.reserve(plan.workers);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The system refuses a thread by std::system_error, and its start may find
// no memory for the thread's state.
bool start_worker(parallel_run& run, stream_room& room) {
  try {
    as_the_system_may_refuse(run, true);
    run.workers.emplace_back(work, std::cref(run.job), std::ref(room));
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void start_claiming(slot_ring& ring) {
  std::lock_guard<std::mutex> locked(ring.lock);
  ring.starting_workers = false;
  ring.claims_wake.notify_all();
}

// Fewer threads than planned still convert the whole file.
void start_workers(parallel_run& run, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> locked(run.ring.lock);
    ++run.ring.workers_running;
    locked.unlock();
    if (start_worker(run, run.streams[i])) continue;
    locked.lock();
    --run.ring.workers_running;
    break;
  }
  start_claiming(run.ring);
}

}  // namespace

bool (*parallel_run_refuses)(unsigned nth) = nullptr;
void (*parallel_run_waits_for)(std::uint64_t chunk) = nullptr;
void (*parallel_run_stops)() = nullptr;

parallel_result convert_in_parallel(platform::file_handle input, const run_settings& settings,
                                    const parallel_plan& plan, output_stream& output) {
  give_back_last_runs_memory();
  parallel_run run;
  run.job = {&run.ring, input, settings.element_width, plan.chunk_size};
  run.ring.spill_capacity = spill_capacity_for(plan.chunk_size);
  run.writer.output = &output;
  if (!take_memory(run, plan)) return {parallel_start::not_started};
  start_workers(run, plan.workers);
  if (run.workers.empty()) return {parallel_start::not_started};
  if (!open_output(settings, output)) {
    stop_workers(run);
    return {parallel_start::output_failed};
  }
  const words_end end = write_in_order(run);
  tell_workers_to_stop(run);
  // The last piece, which the close would write, goes out while the
  // threads end.
  copy_pending_to_buffer(run.writer);
  write_buffered(output);
  wait_for_workers_to_end(run);
  leave_memory_to_next_run(run);
  return {parallel_start::converted, end};
}
