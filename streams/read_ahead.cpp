#include "streams/read_ahead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "streams/byte_classes.h"

namespace {

// How often a stream that waits for the thread looks for an interrupt: a
// signal the thread took leaves the wait as it is. The thread, as it waits
// for the pipe's writer, looks as often whether the stream has ended.
constexpr unsigned check_interval = 20;
constexpr std::chrono::milliseconds interrupt_check_interval{check_interval};

// What the bytes read so far tell of where the stop word may end. It holds
// an 'e' or an 'E', whatever else it is. A 0x1A ends the data, so nothing
// is read behind it either.
struct stop_watch {
  // The last word read, which may go on in the next read, holds an 'e'.
  bool open_word_has_e = false;
  // The stop word, or the end of the data, may come in the block filled last.
  bool may_end_in_block = false;
};

// Whitespace ends a word wherever it comes but a carriage return, which is
// dropped when any byte follows it, so that "e\rnd" is the stop word.
bool ends_a_word(unsigned char byte) {
  return is_whitespace(byte) && byte != '\r';
}

bool holds_e(const unsigned char* bytes, std::size_t count) {
  return std::memchr(bytes, 'e', count) != nullptr || std::memchr(bytes, 'E', count) != nullptr;
}

bool holds_e_behind_last_blank(const unsigned char* bytes, std::size_t count) {
  std::size_t from = count;
  while (from > 0 && !ends_a_word(bytes[from - 1])) --from;
  return holds_e(bytes + from, count - from);
}

bool holds_blank(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (ends_a_word(bytes[i])) return true;
  }
  return false;
}

// Where no stop word ends the run, only the end of the data is looked for.
void note_bytes(stop_watch& watch, const unsigned char* bytes, std::size_t count, bool starts_block,
                bool ends_at_stop_word) {
  if (starts_block) watch.may_end_in_block = false;
  const bool has_e = ends_at_stop_word && holds_e(bytes, count);
  if (has_e || watch.open_word_has_e || std::memchr(bytes, 0x1A, count) != nullptr) {
    watch.may_end_in_block = true;
  }
  if (has_e) {
    watch.open_word_has_e = holds_e_behind_last_blank(bytes, count);
  } else if (watch.open_word_has_e) {
    watch.open_word_has_e = !holds_blank(bytes, count);
  }
}

// Blocks the thread may have read while the stream takes one: the thread
// goes on while the stream converts, and waits only when they are all full.
constexpr std::size_t ring_blocks = 4;

}  // namespace

struct read_ahead {
  platform::file_handle source = platform::no_file;
  bool ends_at_stop_word = false;
  std::mutex lock;
  std::condition_variable changed;
  // Everything below but the watch and the buffers' bytes is under the lock.
  // The blocks read and not yet taken, the first at `first_read`, with
  // the count of each read (0 at the end of the data, -1 for a failed one).
  std::size_t first_read = 0;
  std::size_t blocks_read = 0;
  long counts[ring_blocks] = {};
  // The buffer the stream takes bytes from, or ring_blocks while that is
  // the stream's own.
  std::size_t taken = ring_blocks;
  // The thread reads only while this is clear. It is set behind a block in
  // which the stop word or the end of the data may come, or whose read
  // found the end or failed, and behind the very first block, which the
  // stream may top up by itself; the stream clears it.
  bool paused = true;
  // Set under the lock, and read without it by the thread as it waits for
  // the pipe's writer.
  std::atomic<bool> stopping{false};
  std::size_t reads = 0;
  // Kept by whichever thread reads, one at a time, handed over by the lock.
  stop_watch watch;
  std::thread thread;
  unsigned char buffers[ring_blocks][block_capacity + block_slack];
  // Where the thread reads, then copies from: the pipe's writer waits while
  // a read copies out of the pipe, and a read into memory that stays in
  // this thread's cache is over sooner than one into the ring, which the
  // stream's thread reads on another processor.
  unsigned char landing[block_capacity];
};

namespace {

// Taken with malloc and left uncleared, as the stream's own block is; a
// nothrow new would still throw inside where memory is that short.
read_ahead* make_read_ahead() {
  void* room = std::malloc(sizeof(read_ahead));
  return room == nullptr ? nullptr : new (room) read_ahead;
}

void give_back(read_ahead* ahead) {
  ahead->~read_ahead();
  std::free(ahead);
}

std::size_t next_to_fill(const read_ahead& ahead) {
  return (ahead.first_read + ahead.blocks_read) % ring_blocks;
}

// A buffer is free when it holds no block read and the stream takes no
// bytes from it.
bool has_room(const read_ahead& ahead) {
  const std::size_t busy = ahead.blocks_read + (ahead.taken < ring_blocks ? 1 : 0);
  return busy < ring_blocks;
}

bool may_read(const read_ahead& ahead) {
  return !ahead.paused && has_room(ahead);
}

bool pauses_behind(const read_ahead& ahead, long count) {
  return count <= 0 || ahead.reads == 1 || ahead.watch.may_end_in_block;
}

// A read is begun only once it will not wait, so that a stream that ends,
// after a failed write say, need not wait for a writer that may never write
// again.
bool wait_for_bytes(read_ahead& ahead) {
  while (!ahead.stopping.load(std::memory_order_relaxed)) {
    if (platform::wait_until_readable(ahead.source, check_interval)) return true;
  }
  return false;
}

void read_blocks(read_ahead* ahead) {
  std::unique_lock<std::mutex> locked(ahead->lock);
  for (;;) {
    while (!may_read(*ahead) && !ahead->stopping) ahead->changed.wait(locked);
    if (ahead->stopping) return;
    const std::size_t slot = next_to_fill(*ahead);
    locked.unlock();
    if (!wait_for_bytes(*ahead)) return;
    unsigned char* into = ahead->buffers[slot];
    const long count = platform::read_some(ahead->source, ahead->landing, block_capacity);
    if (count > 0) {
      const auto got = static_cast<std::size_t>(count);
      std::memcpy(into, ahead->landing, got);
      note_bytes(ahead->watch, ahead->landing, got, true, ahead->ends_at_stop_word);
    }
    locked.lock();
    ++ahead->reads;
    ahead->counts[slot] = count;
    ++ahead->blocks_read;
    if (pauses_behind(*ahead, count)) ahead->paused = true;
    ahead->changed.notify_all();
  }
}

void go_on_reading(read_ahead& ahead) {
  ahead.paused = false;
  ahead.changed.notify_all();
}

// The stream waits here on the thread that acts on interrupts, which must
// see a signal even when the reading thread took it.
void wait_for_a_block(read_ahead& ahead, std::unique_lock<std::mutex>& locked) {
  while (ahead.blocks_read == 0) {
    ahead.changed.wait_for(locked, interrupt_check_interval);
    locked.unlock();
    platform::check_for_interrupt();
    locked.lock();
  }
}

long take_block(text_stream& stream) {
  read_ahead& ahead = *stream.ahead;
  std::unique_lock<std::mutex> locked(ahead.lock);
  if (ahead.blocks_read == 0 && ahead.paused) go_on_reading(ahead);
  wait_for_a_block(ahead, locked);
  const std::size_t slot = ahead.first_read;
  ahead.first_read = (slot + 1) % ring_blocks;
  --ahead.blocks_read;
  // The buffer taken before is free now.
  ahead.taken = slot;
  if (may_read(ahead)) ahead.changed.notify_all();
  stream.block = ahead.buffers[slot];
  return ahead.counts[slot];
}

}  // namespace

bool start_read_ahead(text_stream& stream, bool ends_at_stop_word) {
  read_ahead* ahead = make_read_ahead();
  if (ahead == nullptr) return false;
  ahead->source = stream.source;
  ahead->ends_at_stop_word = ends_at_stop_word;
  try {
    ahead->thread = std::thread(read_blocks, ahead);
  } catch (const std::system_error&) {
    give_back(ahead);
    return false;
  }
  stream.ahead = ahead;
  return true;
}

void stop_read_ahead(text_stream& stream) {
  read_ahead* ahead = stream.ahead;
  if (ahead == nullptr) return;
  stream.ahead = nullptr;
  if (stream.block != stream.storage) {
    std::memcpy(stream.storage, stream.block, stream.received);
    stream.block = stream.storage;
  }
  {
    std::lock_guard<std::mutex> locked(ahead->lock);
    ahead->stopping = true;
    ahead->changed.notify_all();
  }
  ahead->thread.join();
  give_back(ahead);
}

long read_through_ahead(text_stream& stream, std::size_t filled, std::size_t wanted) {
  if (filled == 0 && wanted == block_capacity) return take_block(stream);
  // Only the start of the data tops a block up, while the thread waits
  // behind the first block: the two never read at once.
  read_ahead& ahead = *stream.ahead;
  const long count = platform::read_some(stream.source, stream.block + filled, wanted);
  if (count > 0) {
    note_bytes(ahead.watch, stream.block + filled, static_cast<std::size_t>(count), false,
               ahead.ends_at_stop_word);
  }
  return count;
}

void read_on_behind_first_block(text_stream& stream) {
  read_ahead& ahead = *stream.ahead;
  std::lock_guard<std::mutex> locked(ahead.lock);
  if (!ahead.paused || ahead.counts[ahead.taken] <= 0 || ahead.watch.may_end_in_block) return;
  go_on_reading(ahead);
}
