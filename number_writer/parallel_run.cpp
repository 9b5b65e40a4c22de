#include "number_writer/parallel_run.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

enum class chunk_end {
  at_cut,       // at the place where the next chunk begins
  nothing,      // no place to cut at in its range: the chunk before runs through it
  data_ended,   // the end of the file, or a 0x1A
  read_failed,  // the elements of the words before the failed read are in it
  abandoned,    // stopped by the writing thread
};

struct parallel_run;

struct chunk_slot {
  parallel_run* run = nullptr;
  std::uint64_t chunk = 0;  // the chunk held, or the next one to be held
  bool busy = false;        // claimed, and not yet written out
  bool done = false;
  bool handing_over = false;  // its buffer is full and waits for its turn
  bool abandon = false;
  bool start_known = false;
  std::uint64_t start = 0;
  chunk_end end = chunk_end::nothing;
  std::uint64_t cut_at = 0;
  // Full buffers of the chunk, kept in order until its turn comes.
  std::vector<unsigned char> spill;
  output_stream output;
};

struct parallel_run {
  platform::file_handle input = platform::no_file;
  std::int8_t element_width = 1;
  std::uint64_t chunk_size = 0;
  output_stream* output = nullptr;
  // Made without clearing: a buffer is only touched as it fills.
  std::unique_ptr<chunk_slot[]> slots;
  std::size_t slot_count = 0;
  std::mutex lock;
  std::condition_variable workers_wake;
  std::condition_variable writer_wakes;
  std::uint64_t next_chunk = 0;
  bool stopping = false;       // no more chunks are claimed
  bool writing_ended = false;  // nothing more is taken from the workers
};

std::uint64_t range_end(const parallel_run& run, std::uint64_t chunk) {
  return (chunk + 1) * run.chunk_size;
}

chunk_slot& slot_of(parallel_run& run, std::uint64_t chunk) {
  return run.slots[chunk % run.slot_count];
}

// A worker's full buffer is kept aside while there is room, or else waits
// until every chunk before its own is written out; then the writing thread
// takes it and hands it back empty. The writing thread looks at the kept
// buffers only once the chunk is done or waits here, under the lock.
void hand_over_in_turn(output_stream& output) {
  chunk_slot& slot = *static_cast<chunk_slot*>(output.owner);
  parallel_run& run = *slot.run;
  if (slot.spill.size() + output.used <= slot.spill.capacity()) {
    slot.spill.insert(slot.spill.end(), output.buffer, output.buffer + output.used);
    return;
  }
  std::unique_lock<std::mutex> hold(run.lock);
  if (run.writing_ended) slot.abandon = true;
  if (!slot.abandon) {
    slot.handing_over = true;
    run.writer_wakes.notify_one();
    run.workers_wake.wait(hold, [&] { return !slot.handing_over; });
  }
  if (slot.abandon) output.failed = true;
}

// On the writing thread a chunk's turn has come already.
void hand_over_now(output_stream& output) {
  chunk_slot& slot = *static_cast<chunk_slot*>(output.owner);
  output_stream& file = *slot.run->output;
  append_elements(file, output.buffer, output.used, true);
  if (file.failed) output.failed = true;
}

// Finds where `chunk` begins by reading its range, in `scratch`, from the
// scratch stream's own source.
void find_start(parallel_run& run, std::uint64_t chunk, chunk_slot& slot, text_stream& scratch) {
  const std::uint64_t first = chunk * run.chunk_size;
  // The byte in front of a cut decides it.
  std::uint64_t offset = first - 1;
  const std::uint64_t last = range_end(run, chunk) - 1;
  std::size_t most = first_look;
  while (offset < last) {
    const std::uint64_t left = last - offset;
    const std::size_t wanted = left < most ? static_cast<std::size_t>(left) : most;
    const long count = platform::read_at(scratch.source, scratch.block, wanted, offset);
    if (count < 0) return;  // the chunk before decides what its bytes hold
    if (count == 0) {
      slot.end = chunk_end::data_ended;
      return;
    }
    const auto got = static_cast<std::size_t>(count);
    const std::size_t from = first > offset ? static_cast<std::size_t>(first - offset) : 0;
    const std::size_t cut = first_cut(scratch.block, got, from);
    if (cut != no_cut) {
      slot.start_known = true;
      slot.start = offset + cut;
      return;
    }
    offset += got;
    most = block_capacity;
  }
  slot.end = chunk_end::nothing;
  slot.start_known = true;
  slot.start = range_end(run, chunk);
}

void convert_from(parallel_run& run, std::uint64_t chunk, chunk_slot& slot, text_stream& stream,
                  void (*hand_over)(output_stream&)) {
  slot.spill.clear();
  slot.output.used = 0;
  slot.output.failed = false;
  slot.output.hand_over = hand_over;
  slot.output.owner = &slot;
  attach_part_of_file(stream, stream.source, slot.start, range_end(run, chunk));
  switch (convert_words(stream, run.element_width, false, slot.output)) {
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

void convert_chunk(parallel_run& run, std::uint64_t chunk, chunk_slot& slot, text_stream& stream) {
  slot.start_known = chunk == 0;
  slot.start = 0;
  slot.end = chunk_end::abandoned;
  if (chunk > 0) find_start(run, chunk, slot, stream);
  if (slot.start_known && slot.end != chunk_end::nothing) {
    convert_from(run, chunk, slot, stream, hand_over_in_turn);
  }
}

void work(parallel_run& run) {
  // Each worker clears its own stream, all at once rather than one by one.
  const auto own_stream = std::make_unique<text_stream>();
  text_stream& stream = *own_stream;
  // And reads through a handle of its own: some systems take the reads of
  // one handle one at a time.
  stream.source = platform::open_own_reader(run.input);
  for (;;) {
    std::uint64_t chunk;
    chunk_slot* slot;
    {
      std::unique_lock<std::mutex> hold(run.lock);
      run.workers_wake.wait(hold, [&] {
        const chunk_slot& next = slot_of(run, run.next_chunk);
        return run.stopping || (!next.busy && next.chunk == run.next_chunk);
      });
      if (run.stopping) break;
      chunk = run.next_chunk++;
      slot = &slot_of(run, chunk);
      slot->busy = true;
      slot->done = false;
      slot->handing_over = false;
      slot->abandon = false;
    }
    convert_chunk(run, chunk, *slot, stream);
    std::lock_guard<std::mutex> hold(run.lock);
    slot->done = true;
    // Nothing behind the end of the data is ever needed.
    if (slot->end == chunk_end::data_ended || slot->end == chunk_end::read_failed) {
      run.stopping = true;
      run.workers_wake.notify_all();
    }
    run.writer_wakes.notify_one();
  }
  platform::close_own_reader(run.input, stream.source);
}

void stop_workers(parallel_run& run, std::vector<std::thread>& workers) {
  {
    std::lock_guard<std::mutex> hold(run.lock);
    run.stopping = true;
    run.writing_ended = true;
    for (std::size_t i = 0; i < run.slot_count; ++i) {
      chunk_slot& slot = run.slots[i];
      if (slot.handing_over) {
        slot.abandon = true;
        slot.handing_over = false;
      }
    }
    run.workers_wake.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
}

// The buffers a chunk kept aside, always followed by more of its elements.
void write_out_spill(parallel_run& run, chunk_slot& slot) {
  append_elements(*run.output, slot.spill.data(), slot.spill.size(), true);
  slot.spill.clear();
}

enum class chunk_state { converted, to_convert_here };

// Waits until `chunk` is converted, writing out the full buffers it hands
// over meanwhile. to_convert_here: no worker will convert it (they stopped
// at what looked like the end of the data), or it was abandoned for not
// beginning where the chunk before ended (the file changed, or a read that
// looked for its start failed).
chunk_state wait_for_chunk(parallel_run& run, std::uint64_t chunk, std::uint64_t expected_start) {
  chunk_slot& slot = slot_of(run, chunk);
  bool checked = false;
  std::unique_lock<std::mutex> hold(run.lock);
  for (;;) {
    const bool claimed = slot.busy && slot.chunk == chunk;
    if (!claimed && run.stopping) return chunk_state::to_convert_here;
    if (!claimed || !(slot.done || slot.handing_over)) {
      run.writer_wakes.wait_for(hold, interrupt_check_interval);
      hold.unlock();
      platform::check_for_interrupt();
      hold.lock();
      continue;
    }
    if (!checked) {
      checked = true;
      if (chunk > 0 && !(slot.start_known && slot.start == expected_start)) {
        slot.abandon = true;
        slot.handing_over = false;
        run.workers_wake.notify_all();
        run.writer_wakes.wait(hold, [&] { return slot.done; });
        return chunk_state::to_convert_here;
      }
    }
    if (slot.done) return chunk_state::converted;
    hold.unlock();
    write_out_spill(run, slot);
    append_elements(*run.output, slot.output.buffer, slot.output.used, true);
    hold.lock();
    if (run.output->failed) slot.abandon = true;
    slot.handing_over = false;
    run.workers_wake.notify_all();
  }
}

// Writes the chunks out in order until one ends the words.
words_end write_in_order(parallel_run& run) {
  // For a chunk that the writing thread converts itself, made when needed.
  std::unique_ptr<text_stream> spare;
  std::uint64_t expected_start = 0;
  for (std::uint64_t chunk = 0;; ++chunk) {
    // An interrupt ends the run between chunks, with all handed over written.
    platform::check_for_interrupt();
    chunk_slot& slot = slot_of(run, chunk);
    const chunk_state state = wait_for_chunk(run, chunk, expected_start);
    if (chunk > 0 && expected_start >= range_end(run, chunk)) {
      // The chunk before ran through this one's whole range.
      slot.end = chunk_end::nothing;
      slot.spill.clear();
      slot.output.used = 0;
    } else if (state == chunk_state::to_convert_here) {
      slot.start_known = true;
      slot.start = expected_start;
      if (!spare) {
        spare = std::make_unique<text_stream>();
        spare->source = run.input;
      }
      convert_from(run, chunk, slot, *spare, hand_over_now);
    }
    write_out_spill(run, slot);
    append_elements(*run.output, slot.output.buffer, slot.output.used, false);
    if (run.output->failed) return words_end::write_failed;
    switch (slot.end) {
      case chunk_end::at_cut:
        expected_start = slot.cut_at;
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
    std::lock_guard<std::mutex> hold(run.lock);
    slot.busy = false;
    slot.chunk += run.slot_count;
    run.workers_wake.notify_all();
  }
}

}  // namespace

parallel_plan plan_for_file(std::int64_t size) {
  if (size < smallest_parallel_file) return {};
  unsigned workers = platform::usable_processors();
  if (workers > most_workers) workers = most_workers;
  if (workers < 2) return {};
  return {chunk_size, workers};
}

parallel_start convert_in_parallel(platform::file_handle input, const run_settings& settings,
                                   const parallel_plan& plan, output_stream& output,
                                   words_end& end) {
  parallel_run run;
  run.input = input;
  run.element_width = settings.element_width;
  run.chunk_size = plan.chunk_size;
  run.output = &output;
  // Room for each worker's chunk and as many converted ones waiting.
  run.slot_count = 2 * std::size_t{plan.workers};
  run.slots.reset(new chunk_slot[run.slot_count]);
  for (std::size_t i = 0; i < run.slot_count; ++i) {
    run.slots[i].run = &run;
    run.slots[i].chunk = i;
    // Taken from the system now, but only touched when needed.
    run.slots[i].spill.reserve(spill_capacity_for(plan.chunk_size));
  }
  std::vector<std::thread> workers;
  try {
    for (unsigned i = 0; i < plan.workers; ++i) workers.emplace_back(work, std::ref(run));
  } catch (const std::system_error&) {
    // Fewer threads than planned still convert the whole file.
  }
  if (workers.empty()) return parallel_start::no_thread;
  if (!open_output(settings, output)) {
    stop_workers(run, workers);
    return parallel_start::output_failed;
  }
  end = write_in_order(run);
  stop_workers(run, workers);
  return parallel_start::done;
}
