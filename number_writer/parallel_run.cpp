#include "number_writer/parallel_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "number_writer/chunk_cuts.h"
#include "number_writer/text_stream.h"

namespace {

// Smaller files gain too little to pay for starting threads.
constexpr std::int64_t smallest_parallel_file = 8 * 1024 * 1024;
// Typical chunks make less than one output buffer of elements, so that a
// worker seldom waits for its turn to hand a full buffer over.
constexpr std::size_t chunk_size = 512 * 1024;
// Beyond this many workers the writing of the output is all that limits.
constexpr unsigned most_workers = 8;
// How often the writing thread looks for an interrupt while it waits.
constexpr std::chrono::milliseconds interrupt_check_interval{20};
// What a chunk's full buffers may hold before its turn to be written has
// come: the elements of the densest text ("0 0 0") of a whole chunk at the
// widest width, so that a worker waits for its turn only on a chunk that a
// long run without a place to cut drew out.
std::size_t spill_capacity_for(std::size_t chunk) {
  return 2 * chunk;
}
// A cut lies mostly within the first few bytes looked at.
constexpr std::size_t first_look = 4096;
constexpr std::uint64_t unknown_start = UINT64_MAX;

enum class chunk_end {
  at_cut,       // at the place where the next chunk begins
  nothing,      // no place to cut at in its range: the chunk before runs through it
  data_ended,   // the end of the file, or a 0x1A
  read_failed,  // the elements of the words before the failed read are in it
  abandoned,    // stopped by the writing thread
};

// Where a chunk's slot is. Each step from one to another is a function of
// its own below, taken under the run's lock.
enum class slot_state {
  free,           // waits for its next chunk to be claimed
  finding_start,  // claimed: its worker looks for the place where the chunk begins
  converting,     // its start is known, and its elements fill its buffers
  handing_over,   // its buffers are full and wait until its turn comes
  abandoned,      // its elements are not wanted: its worker stops at the next hand-over
  done,           // its worker is finished with it
};

struct parallel_run;

// Elements the writing thread took from a chunk and has not written yet.
struct held_elements {
  const unsigned char* bytes = nullptr;
  std::size_t count = 0;
  std::uint64_t chunk = 0;
};

// Room for a text stream, cleared by the thread that reads through it
// rather than all at once by the one that starts them.
struct stream_room {
  alignas(text_stream) unsigned char bytes[sizeof(text_stream)];
};

}  // namespace

struct chunk_slot {
  parallel_run* run = nullptr;
  std::uint64_t chunk = 0;  // the chunk held, or the next one to be held
  slot_state state = slot_state::free;
  // Where its worker began to convert; set as it leaves finding_start.
  std::uint64_t start = unknown_start;
  chunk_end end = chunk_end::nothing;
  std::uint64_t cut_at = 0;
  // Full buffers of the chunk, kept in order until its turn comes: the
  // worker copies behind `kept_size` and counts them in under the lock.
  std::unique_ptr<unsigned char[]> kept;
  std::size_t kept_size = 0;
  // Bytes of whole elements in `output.buffer` that the writing thread may
  // take at an interrupt: stored by the worker with release, and put back
  // to 0 under the lock whenever the buffer is taken away.
  std::atomic<std::size_t> published{0};
  // Set under the lock once nothing more of the chunk is wanted (it lies
  // behind the end of the data, or the run stops), so that its worker stops
  // reading within a block, even inside a long word.
  std::atomic<bool> unwanted{false};
  output_stream output;
};

namespace {

struct parallel_run {
  platform::file_handle input = platform::no_file;
  std::int8_t element_width = 1;
  std::uint64_t chunk_size = 0;
  std::size_t spill_capacity = 0;
  output_stream* output = nullptr;
  // Made without clearing: a buffer is only touched as it fills.
  std::unique_ptr<chunk_slot[]> slots;
  std::size_t slot_count = 0;
  // One for each worker, and one for a chunk the writing thread converts.
  std::unique_ptr<stream_room[]> streams;
  std::size_t stream_count = 0;
  text_stream* writer_stream = nullptr;  // made when first needed
  std::vector<std::thread> workers;
  std::mutex lock;
  // Workers wait for a chunk to claim on one, for their buffers to be taken
  // on the other: a slot set free wakes one worker, not all.
  std::condition_variable claims_wake;
  std::condition_variable workers_wake;
  // Woken only for the chunk being written out, or when the workers stop.
  std::condition_variable writer_wakes;
  std::uint64_t next_chunk = 0;
  unsigned workers_running = 0;
  // No chunk is claimed while threads are still being started: a start maps
  // the new thread's stack, which holds up every thread that touches a page
  // for the first time, as a worker's first reads do, and the starting
  // thread behind them, often for milliseconds.
  bool starting_workers = true;
  bool stopping = false;  // no more chunks are claimed
  // The chunk the writing thread writes out, which the workers read to
  // know whether to wake it; set under the lock.
  std::uint64_t writing = 0;
  // The writing thread's own: where the chunk it writes out must begin, and
  // whether all it will write is written.
  std::uint64_t expected_start = 0;
  bool all_written = false;
  // The writing thread writes the chunks' elements straight from their
  // buffers, in pieces of the output's capacity, so that the system finds
  // each piece's room whole, as for one thread: copied together first, the
  // elements took 3 to 4 ms of a run of 10 million 32-bit values, and
  // written as they lie, chunk by chunk, every write took a third longer.
  // A slot is thus set free only once all its elements are written.
  held_elements held[platform::most_pieces];
  std::size_t held_count = 0;
  std::size_t held_bytes = 0;
  std::uint64_t next_to_release = 0;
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
  return (chunk + 1) * run.chunk_size;
}

chunk_slot& slot_of(parallel_run& run, std::uint64_t chunk) {
  return run.slots[chunk % run.slot_count];
}

bool holds(const chunk_slot& slot, std::uint64_t chunk) {
  return slot.chunk == chunk && slot.state != slot_state::free;
}

// The steps of a slot. Each is taken with the run's lock held.

// free -> finding_start, by a worker; null once no more are claimed.
chunk_slot* claim_next_chunk(parallel_run& run, std::unique_lock<std::mutex>& hold) {
  const auto claimable = [&] {
    const chunk_slot& next = slot_of(run, run.next_chunk);
    return run.stopping || (!run.starting_workers && next.state == slot_state::free &&
                            next.chunk == run.next_chunk);
  };
  run.claims_wake.wait(hold, claimable);
  if (run.stopping) return nullptr;
  chunk_slot& slot = slot_of(run, run.next_chunk++);
  // A slot set free woke only this worker: the next may be free as well.
  if (claimable()) run.claims_wake.notify_one();
  slot.state = slot_state::finding_start;
  slot.start = unknown_start;
  slot.end = chunk_end::abandoned;
  slot.kept_size = 0;
  slot.published.store(0, std::memory_order_relaxed);
  slot.unwanted.store(false, std::memory_order_relaxed);
  return &slot;
}

// finding_start -> converting, by its worker; false when it was abandoned.
bool begin_converting(chunk_slot& slot, std::uint64_t start) {
  if (slot.state == slot_state::abandoned) return false;
  slot.state = slot_state::converting;
  slot.start = start;
  return true;
}

// converting -> handing_over, by its worker, which then waits for the step back.
void offer_full_buffers(parallel_run& run, chunk_slot& slot, std::unique_lock<std::mutex>& hold) {
  slot.published.store(slot.output.used, std::memory_order_release);
  slot.state = slot_state::handing_over;
  if (slot.chunk == run.writing) run.writer_wakes.notify_one();
  run.workers_wake.wait(hold, [&] { return slot.state != slot_state::handing_over; });
}

// handing_over -> converting, by the writing thread, once it took the buffers.
void give_buffers_back(parallel_run& run, chunk_slot& slot) {
  slot.kept_size = 0;
  slot.published.store(0, std::memory_order_relaxed);
  slot.state = slot_state::converting;
  run.workers_wake.notify_all();
}

// finding_start, converting or handing_over -> abandoned, by the writing thread.
void abandon(parallel_run& run, chunk_slot& slot) {
  if (slot.state == slot_state::finding_start || slot.state == slot_state::converting ||
      slot.state == slot_state::handing_over) {
    slot.state = slot_state::abandoned;
    slot.unwanted.store(true, std::memory_order_relaxed);
    run.workers_wake.notify_all();
  }
}

// Any claimed state but handing_over -> done, by its worker.
void finish_chunk(parallel_run& run, chunk_slot& slot) {
  slot.published.store(slot.output.used, std::memory_order_release);
  slot.state = slot_state::done;
  // Nothing behind the end of the data is ever needed.
  if (slot.end == chunk_end::data_ended || slot.end == chunk_end::read_failed) {
    run.stopping = true;
    run.claims_wake.notify_all();
    for (std::size_t i = 0; i < run.slot_count; ++i) {
      chunk_slot& later = run.slots[i];
      if (later.chunk > slot.chunk && later.state != slot_state::free) {
        later.unwanted.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (slot.chunk == run.writing || run.stopping) run.writer_wakes.notify_one();
}

// done (or free, when no worker claimed it) -> free for the chunk that comes
// slot_count chunks later, by the writing thread.
void release_slot(parallel_run& run, chunk_slot& slot) {
  slot.state = slot_state::free;
  slot.chunk += run.slot_count;
  run.claims_wake.notify_one();
}

// Writes the first output_capacity bytes of the held elements.
void write_held_piece(parallel_run& run) {
  platform::piece pieces[platform::most_pieces];
  std::size_t count = 0;
  std::size_t left = output_capacity;
  for (; left > 0; ++count) {
    const held_elements& held = run.held[count];
    const std::size_t taken = held.count < left ? held.count : left;
    pieces[count] = {held.bytes, taken};
    left -= taken;
  }
  write_gathered(*run.output, pieces, count);
  // Whole ones written go; the last written may be written in part.
  std::size_t gone = count;
  held_elements& last = run.held[count - 1];
  if (pieces[count - 1].count < last.count) {
    last.bytes += pieces[count - 1].count;
    last.count -= pieces[count - 1].count;
    --gone;
  }
  std::move(run.held + gone, run.held + run.held_count, run.held);
  run.held_count -= gone;
  run.held_bytes -= output_capacity;
}

// Copies the held elements into the output's own buffer, where they are
// written as before, so that their chunks' memory may be used again; less
// than one piece is ever held.
void keep_held_in_buffer(parallel_run& run) {
  for (std::size_t i = 0; i < run.held_count; ++i) {
    append_elements(*run.output, run.held[i].bytes, run.held[i].count, true);
  }
  run.held_count = 0;
  run.held_bytes = 0;
}

// Takes `count` bytes of elements of `chunk`, which stay where they are
// until written; the pieces written are those of one thread.
void take_elements(parallel_run& run, std::uint64_t chunk, const unsigned char* bytes,
                   std::size_t count) {
  output_stream& output = *run.output;
  if (run.held_count == platform::most_pieces) keep_held_in_buffer(run);
  if (output.used > 0) {
    // What was copied in is filled up to a piece first.
    const std::size_t room = output_capacity - output.used;
    const std::size_t taken = count < room ? count : room;
    append_elements(output, bytes, taken, true);
    bytes += taken;
    count -= taken;
  }
  if (count == 0 || output.failed) return;
  run.held[run.held_count++] = {bytes, count, chunk};
  run.held_bytes += count;
  while (run.held_bytes >= output_capacity && !output.failed) write_held_piece(run);
}

// The buffers a chunk kept aside.
void take_kept(parallel_run& run, chunk_slot& slot) {
  take_elements(run, slot.chunk, slot.kept.get(), slot.kept_size);
}

// Held elements that would keep the slots the workers claim next from being
// set free are copied, once `chunk` is taken.
void copy_held_from_far_back(parallel_run& run, std::uint64_t chunk) {
  if (run.held_count > 0 && chunk - run.held[0].chunk >= run.slot_count / 2) {
    keep_held_in_buffer(run);
  }
}

// Sets free, in order, the slots of the chunks up to `chunk` whose elements
// are all written.
void release_written_slots(parallel_run& run, std::uint64_t chunk) {
  const std::uint64_t first_held = run.held_count > 0 ? run.held[0].chunk : chunk + 1;
  for (; run.next_to_release < first_held; ++run.next_to_release) {
    release_slot(run, slot_of(run, run.next_to_release));
  }
}

// At an interrupt the chunk being written out gives what it has converted,
// which follows everything written: the buffers it kept, and the whole
// elements its worker published of the one it fills.
void write_out_published(parallel_run& run) {
  if (run.all_written) return;
  run.all_written = true;
  keep_held_in_buffer(run);
  chunk_slot& slot = slot_of(run, run.writing);
  if (!holds(slot, run.writing) || slot.start != run.expected_start) return;
  if (slot.state != slot_state::converting && slot.state != slot_state::handing_over &&
      slot.state != slot_state::done) {
    return;
  }
  // The kept size stays: the worker may read it at any time.
  append_elements(*run.output, slot.kept.get(), slot.kept_size, true);
  append_elements(*run.output, slot.output.buffer, slot.published.load(std::memory_order_acquire),
                  true);
}

// The writing thread looks at an interrupt at every wait, so that whatever
// the workers do the run ends soon after one.
void look_at_interrupt(parallel_run& run, std::unique_lock<std::mutex>& hold) {
  if (!platform::interrupt_caught()) return;
  write_out_published(run);
  hold.unlock();
  platform::check_for_interrupt();
  // What was published is written already: the run must not go on.
  std::abort();
}

void wait_for_workers(parallel_run& run, std::unique_lock<std::mutex>& hold) {
  run.writer_wakes.wait_for(hold, interrupt_check_interval);
  look_at_interrupt(run, hold);
}

// A worker's full buffer is kept aside while there is room, or else waits
// until every chunk before its own is written out; then the writing thread
// takes it and hands it back empty.
void hand_over_in_turn(chunk_slot& slot, output_stream& output) {
  parallel_run& run = *slot.run;
  const bool room = slot.kept_size + output.used <= run.spill_capacity;
  // Behind the kept size the writing thread never looks.
  if (room) std::memcpy(slot.kept.get() + slot.kept_size, output.buffer, output.used);
  std::unique_lock<std::mutex> hold(run.lock);
  if (slot.state == slot_state::converting) {
    if (room) {
      slot.kept_size += output.used;
      slot.published.store(0, std::memory_order_relaxed);
    } else {
      offer_full_buffers(run, slot, hold);
    }
  }
  if (slot.state == slot_state::abandoned) output.failed = true;
}

// Where `chunk` begins, found by reading its range in `scratch` from the
// scratch stream's own source, or
// unknown_start, with slot.end telling why: the data ended, no place to cut
// at was found, or a read failed.
std::uint64_t find_start(parallel_run& run, std::uint64_t chunk, chunk_slot& slot,
                         text_stream& scratch) {
  const std::uint64_t first = chunk * run.chunk_size;
  // The byte in front of a cut decides it.
  std::uint64_t offset = first - 1;
  const std::uint64_t last = range_end(run, chunk) - 1;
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
  slot.end = chunk_end::nothing;
  return unknown_start;
}

void convert_from(parallel_run& run, chunk_slot& slot, std::uint64_t start, text_stream& stream,
                  output_stream& output, const std::atomic<bool>* unwanted) {
  attach_part_of_file(stream, stream.source, start, range_end(run, slot.chunk));
  stream.cancel = unwanted;
  const words_end end = convert_words(stream, run.element_width, false, output);
  if (stream.cancelled) {
    slot.end = chunk_end::abandoned;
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
      slot.end = chunk_end::abandoned;
      break;
  }
}

void convert_chunk(parallel_run& run, chunk_slot& slot, text_stream& stream) {
  output_stream& output = slot.output;
  output.used = 0;
  output.failed = false;
  output.part.slot = &slot;
  output.part.hand_over = hand_over_in_turn;
  output.part.published = &slot.published;
  const std::uint64_t start = slot.chunk == 0 ? 0 : find_start(run, slot.chunk, slot, stream);
  if (start == unknown_start) return;
  {
    std::lock_guard<std::mutex> hold(run.lock);
    if (!begin_converting(slot, start)) return;
  }
  convert_from(run, slot, start, stream, output, &slot.unwanted);
}

// Nothing in a worker throws: all it uses was made before it started.
void work(parallel_run& run, stream_room& room) {
  text_stream& stream = *new (room.bytes) text_stream;
  // Each reads through a handle of its own: some systems take the reads of
  // one handle one at a time.
  stream.source = platform::open_own_reader(run.input);
  std::unique_lock<std::mutex> hold(run.lock);
  while (chunk_slot* slot = claim_next_chunk(run, hold)) {
    hold.unlock();
    convert_chunk(run, *slot, stream);
    hold.lock();
    finish_chunk(run, *slot);
  }
  platform::close_own_reader(run.input, stream.source);
  --run.workers_running;
  run.writer_wakes.notify_one();
}

void stop_workers(parallel_run& run) {
  std::unique_lock<std::mutex> hold(run.lock);
  run.all_written = true;
  run.stopping = true;
  for (std::size_t i = 0; i < run.slot_count; ++i) abandon(run, run.slots[i]);
  run.claims_wake.notify_all();
  run.workers_wake.notify_all();
  while (run.workers_running > 0) wait_for_workers(run, hold);
  hold.unlock();
  for (std::thread& worker : run.workers) worker.join();
}

enum class chunk_state { converted, to_convert_here, write_failed };

// Waits until `chunk` is converted, writing out the full buffers it hands
// over meanwhile. to_convert_here: no worker will convert it (they stopped
// at what looked like the end of the data), or it does not begin where the
// chunk before ended (the file changed, or a read that looked for its start
// failed).
chunk_state wait_for_chunk(parallel_run& run, std::uint64_t chunk) {
  chunk_slot& slot = slot_of(run, chunk);
  std::unique_lock<std::mutex> hold(run.lock);
  run.writing = chunk;
  for (;;) {
    look_at_interrupt(run, hold);
    if (!holds(slot, chunk)) {
      if (run.stopping) return chunk_state::to_convert_here;
      wait_for_workers(run, hold);
      continue;
    }
    if (slot.state == slot_state::finding_start || slot.state == slot_state::converting) {
      wait_for_workers(run, hold);
      continue;
    }
    // A worker that stopped early, as the chunk lay behind what looked
    // like the end of the data, left it unfinished.
    if (slot.state == slot_state::done && slot.end == chunk_end::abandoned) {
      return chunk_state::to_convert_here;
    }
    if (slot.start != run.expected_start) {
      abandon(run, slot);
      while (slot.state != slot_state::done) wait_for_workers(run, hold);
      return chunk_state::to_convert_here;
    }
    if (slot.state == slot_state::done) return chunk_state::converted;
    // Handing over: its worker waits, so its buffers stay as they are
    // until they are given back, and nothing of them may be held then.
    hold.unlock();
    take_kept(run, slot);
    take_elements(run, chunk, slot.output.buffer, slot.output.used);
    keep_held_in_buffer(run);
    hold.lock();
    if (run.output->failed) {
      // Its worker may now change its buffers: they are not looked at again.
      abandon(run, slot);
      return chunk_state::write_failed;
    }
    give_buffers_back(run, slot);
  }
}

// The elements go straight to the output, which an interrupt writes out.
void convert_here(parallel_run& run, chunk_slot& slot) {
  keep_held_in_buffer(run);
  if (run.writer_stream == nullptr) {
    run.writer_stream = new (run.streams[run.stream_count - 1].bytes) text_stream;
    run.writer_stream->source = run.input;
  }
  convert_from(run, slot, run.expected_start, *run.writer_stream, *run.output, nullptr);
}

// Writes the chunks out in order until one ends the words.
words_end write_in_order(parallel_run& run) {
  for (std::uint64_t chunk = 0;; ++chunk) {
    chunk_slot& slot = slot_of(run, chunk);
    const chunk_state state = wait_for_chunk(run, chunk);
    if (state == chunk_state::write_failed) return words_end::write_failed;
    if (chunk > 0 && run.expected_start >= range_end(run, chunk)) {
      // The chunk before ran through this one's whole range.
      slot.end = chunk_end::nothing;
    } else if (state == chunk_state::to_convert_here) {
      convert_here(run, slot);
    } else {
      take_kept(run, slot);
      take_elements(run, chunk, slot.output.buffer, slot.output.used);
    }
    if (run.output->failed) return words_end::write_failed;
    switch (slot.end) {
      case chunk_end::at_cut:
        run.expected_start = slot.cut_at;
        break;
      case chunk_end::nothing:
        break;
      case chunk_end::data_ended:
        return words_end::input_ended;
      case chunk_end::read_failed:
        return words_end::read_failed;
      case chunk_end::abandoned:
        return words_end::write_failed;
    }
    copy_held_from_far_back(run, chunk);
    std::lock_guard<std::mutex> hold(run.lock);
    release_written_slots(run, chunk);
  }
}

// The memory of the last run that converted, given back to the system only
// at the start of the next run, or with the process: given back as the
// program ends, it took 0.4 to 0.8 ms of a run of 10 million values, as the
// system stopped each processor the workers had run on for every block of
// it, where the end of the process takes it all back at once.
chunk_slot* last_run_slots = nullptr;
stream_room* last_run_streams = nullptr;

void give_back_last_runs_memory() {
  delete[] last_run_slots;
  delete[] last_run_streams;
  last_run_slots = nullptr;
  last_run_streams = nullptr;
}

void keep_memory_until_next_run(parallel_run& run) {
  last_run_slots = run.slots.release();
  last_run_streams = run.streams.release();
}

// Everything the run needs, taken before the output is opened; false when
// the system has not that much to give.
bool take_memory(parallel_run& run, const parallel_plan& plan) {
  try {
    // Room for each worker's chunk and as many converted ones waiting, so
    // that the workers go on while the writing thread is held up now and
    // then. More let the workers run further ahead of it, which pays only
    // where the conversion itself limits: with four a worker the 32-bit
    // and 0..255 files took up to 5% longer, a file of CR LF, tabs and
    // plus signs 7% less.
    run.slot_count = 2 * std::size_t{plan.workers};
    as_the_system_may_refuse(run, false);
    run.slots.reset(new chunk_slot[run.slot_count]);
    for (std::size_t i = 0; i < run.slot_count; ++i) {
      run.slots[i].run = &run;
      run.slots[i].chunk = i;
      // Taken from the system now, but only touched when needed.
      as_the_system_may_refuse(run, false);
      run.slots[i].kept.reset(new unsigned char[run.spill_capacity]);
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
    run.workers.emplace_back(work, std::ref(run), std::ref(room));
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void start_claiming(parallel_run& run) {
  std::lock_guard<std::mutex> hold(run.lock);
  run.starting_workers = false;
  run.claims_wake.notify_all();
}

// Fewer threads than planned still convert the whole file.
void start_workers(parallel_run& run, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> hold(run.lock);
    ++run.workers_running;
    hold.unlock();
    if (start_worker(run, run.streams[i])) continue;
    hold.lock();
    --run.workers_running;
    break;
  }
  start_claiming(run);
}

}  // namespace

bool (*parallel_run_refuses)(unsigned nth) = nullptr;

parallel_plan plan_for_file(std::int64_t size) {
  if (size < smallest_parallel_file) return {};
  // One processor is left to the writing thread, which otherwise waits for
  // a worker to be put aside before it can hand the chunks on.
  unsigned workers = platform::usable_processors() - 1;
  if (workers > most_workers) workers = most_workers;
  if (workers < 2) return {};
  return {chunk_size, workers};
}

parallel_result convert_in_parallel(platform::file_handle input, const run_settings& settings,
                                    const parallel_plan& plan, output_stream& output) {
  give_back_last_runs_memory();
  parallel_run run;
  run.input = input;
  run.element_width = settings.element_width;
  run.chunk_size = plan.chunk_size;
  run.spill_capacity = spill_capacity_for(plan.chunk_size);
  run.output = &output;
  if (!take_memory(run, plan)) return {parallel_start::not_started};
  start_workers(run, plan.workers);
  if (run.workers.empty()) return {parallel_start::not_started};
  if (!open_output(settings, output)) {
    stop_workers(run);
    return {parallel_start::output_failed};
  }
  const words_end end = write_in_order(run);
  // The rest is written as the output is closed.
  keep_held_in_buffer(run);
  stop_workers(run);
  keep_memory_until_next_run(run);
  return {parallel_start::converted, end};
}
