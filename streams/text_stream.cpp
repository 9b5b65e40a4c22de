#include "streams/text_stream.h"

#include <cstring>

#include "streams/chunk_cuts.h"
#include "streams/read_ahead.h"

namespace {

constexpr unsigned char end_of_data_byte = 0x1A;
constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};
constexpr std::size_t mark_length = sizeof byte_order_mark;

// A part of a file is read up to a little behind its stop, where its cut
// mostly is, and from there on in growing steps: a chunk's reads end close
// to where the chunk ends, and a word that runs on is still read in blocks.
std::size_t part_read_size(const text_stream& stream, std::size_t room) {
  constexpr std::uint64_t look_behind_stop = 64;
  if (stream.stop == no_stop) return room;
  const std::uint64_t wanted = stream.position < stream.stop
                                   ? stream.stop - stream.position + look_behind_stop
                                   : look_behind_stop + 2 * (stream.position - stream.stop);
  return wanted < room ? static_cast<std::size_t>(wanted) : room;
}

// Reads at most `wanted` bytes into the block behind `filled`: the count, or -1.
// Prompts are written out as they are made (see show), so none can still be
// waiting to be seen when standard input is read here.
long read_once(text_stream& stream, std::size_t filled, std::size_t wanted) {
  if (stream.ahead != nullptr) return read_through_ahead(stream, filled, wanted);
  if (!stream.positional) return platform::read_some(stream.source, stream.block + filled, wanted);
  long count = platform::read_at(stream.source, stream.block + filled, wanted, stream.position);
  if (count > 0) stream.position += static_cast<std::uint64_t>(count);
  return count;
}

// Where in its file the next read of the source begins, or -1 for a source
// that cannot be read again at an offset (a pipe, a terminal).
std::int64_t offset_in_file(const text_stream& stream) {
  if (stream.positional) return static_cast<std::int64_t>(stream.position);
  if (!platform::is_regular_file(stream.source)) return -1;
  return platform::read_position(stream.source);
}

// A failed read of `wanted` bytes may have met one bad page among good
// ones: they are read again piece by piece, and the pieces up to the first
// that fails are kept. The next read begins at that piece, which fails
// again at once if it is bad. Both runs thus lose the same bytes, however
// their reads were cut.
long read_again_in_pieces(text_stream& stream, std::size_t filled, std::size_t wanted) {
  const std::int64_t start = offset_in_file(stream);
  if (start < 0) return -1;
  auto offset = static_cast<std::uint64_t>(start);
  std::size_t got = 0;
  while (got < wanted) {
    std::size_t piece = reread_piece - static_cast<std::size_t>(offset % reread_piece);
    if (piece > wanted - got) piece = wanted - got;
    const long count = read_once(stream, filled + got, piece);
    if (count < 0) return got > 0 ? static_cast<long>(got) : -1;
    got += static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
    // A short piece is the end of the data, or a page that failed behind
    // it, which the next read meets.
    if (static_cast<std::size_t>(count) < piece) break;
  }
  return static_cast<long>(got);
}

// Reads once more into the block behind `filled`; the new count, or -1.
long read_more(text_stream& stream, std::size_t filled) {
  const std::size_t room = block_capacity - filled;
  const std::size_t wanted = stream.positional ? part_read_size(stream, room) : room;
  const long count = read_once(stream, filled, wanted);
  return count >= 0 ? count : read_again_in_pieces(stream, filled, wanted);
}

// Ends a part of a file at its cut, when the cut is in this block, which
// begins at `offset` in the file.
std::size_t cut_at_stop(text_stream& stream, std::uint64_t offset, std::size_t filled) {
  if (stream.stop == no_stop || filled == 0) return filled;
  const std::uint64_t from = stream.stop > offset ? stream.stop - offset : 0;
  const std::size_t cut =
      from > filled ? no_cut : first_cut(stream.block, filled, static_cast<std::size_t>(from));
  if (cut == no_cut) return filled;
  stream.stopped = true;
  stream.cut_at = offset + cut;
  stream.state = source_state::data_ended;
  return cut;
}

// Keeps only the bytes before the first 0x1A; nothing behind it is ever
// delivered, from a file, a pipe or the console alike.
std::size_t cut_at_end_of_data(text_stream& stream, std::size_t from, std::size_t to) {
  const void* found = std::memchr(stream.block + from, end_of_data_byte, to - from);
  if (found == nullptr) return to;
  stream.state = source_state::data_ended;
  return static_cast<std::size_t>(static_cast<const unsigned char*>(found) - stream.block);
}

bool could_be_mark(const text_stream& stream, std::size_t filled) {
  return std::memcmp(stream.block, byte_order_mark, filled) == 0;
}

// At the very start a block that holds only the beginning of a byte-order
// mark is topped up until the mark can be told from data.
std::size_t skip_byte_order_mark(text_stream& stream, std::size_t filled) {
  while (filled < mark_length && could_be_mark(stream, filled) &&
         stream.state != source_state::data_ended) {
    long count = read_more(stream, filled);
    if (count < 0) {
      stream.read_error = true;
      break;
    }
    if (count == 0) {
      stream.state = source_state::data_ended;
      break;
    }
    stream.received += static_cast<std::size_t>(count);
    filled = cut_at_end_of_data(stream, filled, filled + static_cast<std::size_t>(count));
  }
  if (filled >= mark_length && could_be_mark(stream, mark_length)) stream.next = mark_length;
  return filled;
}

}  // namespace

text_stream& standard_input_stream() {
  static text_stream keyboard;
  static bool attached = false;
  if (!attached) {
    attach_text_stream(keyboard, platform::standard_input());
    attached = true;
  }
  return keyboard;
}

void attach_text_stream(text_stream& stream, platform::file_handle source) {
  stream.source = source;
  stream.state = source_state::at_start;
  stream.read_error = false;
  stream.positional = false;
  stream.position = 0;
  stream.stop = no_stop;
  stream.stopped = false;
  stream.cut_at = 0;
  stream.cancel = nullptr;
  stream.cancelled = false;
  stream.ahead = nullptr;
  stream.block = stream.storage;
  stream.next = 0;
  stream.end = 0;
  stream.block_offset = 0;
  stream.received = 0;
  stream.blank_from = 0;
  stream.blank_to = no_blank;
}

void attach_part_of_file(text_stream& stream, platform::file_handle source, std::uint64_t start,
                         std::uint64_t stop) {
  attach_text_stream(stream, source);
  stream.positional = true;
  stream.position = start;
  stream.stop = stop;
  if (start > 0) stream.state = source_state::reading;
}

bool open_text_stream(text_stream& stream, const char* name) {
  platform::file_handle file = platform::open_for_reading(name);
  if (file == platform::no_file) return false;
  // A directory opens on some systems, but it has no text to read.
  if (platform::is_directory(file)) {
    platform::close_file(file);
    return false;
  }
  attach_text_stream(stream, file);
  return true;
}

void close_text_stream(text_stream& stream) {
  platform::close_file(stream.source);
  stream.source = platform::no_file;
}

void give_back_untaken_bytes(text_stream& stream) {
  std::uint64_t taken = bytes_taken(stream);
  if (taken == stream.blank_to) taken = stream.blank_from;
  std::uint64_t read = stream.block_offset + stream.received;
  if (taken == read || !platform::is_regular_file(stream.source)) return;
  // Nothing is lost when this fails: the next reader starts further on.
  platform::move_read_position(stream.source, -static_cast<std::int64_t>(read - taken));
}

bool refill(text_stream& stream) {
  for (;;) {
    if (stream.state == source_state::end_of_file) return false;
    // The 0x1A stays where it is, as the first byte not taken.
    if (stream.state == source_state::data_ended) {
      stream.state = source_state::end_of_file;
      return false;
    }
    // The whole block has been taken: the next one follows it.
    stream.block_offset += stream.received;
    stream.received = 0;
    stream.next = 0;
    stream.end = 0;
    if (stream.cancel != nullptr && stream.cancel->load(std::memory_order_relaxed)) {
      stream.cancelled = true;
      stream.state = source_state::end_of_file;
      return false;
    }
    const std::uint64_t offset = stream.position;
    long count = read_more(stream, 0);
    if (count < 0) {
      stream.read_error = true;
      return false;
    }
    if (count == 0) {
      stream.state = source_state::end_of_file;
      return false;
    }
    // The first block that comes may begin with a byte-order mark.
    const bool first_block = stream.state == source_state::at_start;
    if (first_block) stream.state = source_state::reading;
    stream.received = static_cast<std::size_t>(count);
    std::size_t filled = cut_at_end_of_data(stream, 0, stream.received);
    if (first_block) filled = skip_byte_order_mark(stream, filled);
    filled = cut_at_stop(stream, offset, filled);
    stream.end = filled;
    if (stream.next < stream.end) {
      if (first_block && stream.ahead != nullptr && stream.state == source_state::reading) {
        read_on_behind_first_block(stream);
      }
      return true;
    }
    // A block of nothing but a mark, or a 0x1A first: look again, which
    // ends the data when a 0x1A was met.
    if (stream.read_error) return false;
  }
}
