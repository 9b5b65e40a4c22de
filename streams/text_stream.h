// An input source read a block at a time under the text rules: a carriage
// return is dropped and the byte behind it delivered as it is, the first
// 0x1A ends the data, and a UTF-8 byte-order mark at the very start is
// skipped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct read_ahead;

constexpr std::size_t block_capacity = 256 * 1024;
// Room behind the data for the loads of a whole 64-byte window.
constexpr std::size_t block_slack = 64;
// A failed read of a file is read again in pieces of this size, aligned to
// the file's offsets as its pages are, so that one page that cannot be read
// costs no more than itself.
constexpr std::size_t reread_piece = 4096;
constexpr int end_of_input = -1;
constexpr std::uint64_t no_blank = UINT64_MAX;
constexpr std::uint64_t no_stop = UINT64_MAX;

// How far the source has been read; a stream only ever moves forward
// through these.
enum class source_state : unsigned char {
  at_start,     // nothing read yet, so a byte-order mark may come
  reading,      // the source may have more to give
  data_ended,   // a 0x1A was met, or the end came while looking for a
                // byte-order mark: the source has nothing more to give,
                // though the block may still hold bytes
  end_of_file,  // a read found no more data
};

struct text_stream {
  platform::file_handle source = platform::no_file;
  source_state state = source_state::at_start;
  // Set when the source reports a failed read; never cleared, and the next
  // request reads again. It may come at any stage before the end, so it
  // stands beside the state rather than in it.
  bool read_error = false;
  // A stream over a part of a file, read by offset so that other parts can
  // be read at the same time: where the next read begins, and where the part
  // ends, at the first place from `stop` on that the file may be cut at.
  bool positional = false;
  std::uint64_t position = 0;
  std::uint64_t stop = no_stop;
  // The part ended at its cut, at this offset, and not with the data.
  bool stopped = false;
  std::uint64_t cut_at = 0;
  // Set by another thread once nothing more of this stream is wanted: the
  // stream then ends before its next read, and says so in `cancelled`.
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  std::size_t next = 0;
  std::size_t end = 0;
  // Where the block begins in the source, counted from where this stream
  // began to read it, and how many bytes the reads put in it, those behind
  // a 0x1A included.
  std::uint64_t block_offset = 0;
  std::size_t received = 0;
  // The blank that ended the last word, from its first byte (a carriage
  // return before it included) to the offset behind it: it counts as not
  // taken while nothing behind it has been.
  std::uint64_t blank_from = 0;
  std::uint64_t blank_to = no_blank;
  // The thread that reads a pipe a block ahead, where one does
  // (read_ahead.h); its buffers then take turns as the block.
  read_ahead* ahead = nullptr;
  // The block being taken: `storage`, or a buffer of the read-ahead. Each
  // has room behind the data for the wide loads of the plain-word path,
  // which never use a byte behind `end`.
  unsigned char* block = storage;
  // Left uninitialised: clearing it would touch every page of it, the
  // larger part of a small file's run.
  unsigned char storage[block_capacity + block_slack];
};

// Set once a read of the source finds no more data; never cleared.
inline bool end_of_file(const text_stream& stream) {
  return stream.state == source_state::end_of_file;
}

// The process's one standard input stream.
text_stream& standard_input_stream();

// Opens `name` for reading; false when it cannot be opened or is a directory.
bool open_text_stream(text_stream& stream, const char* name);
void close_text_stream(text_stream& stream);
// Makes `stream` read from `source` as if freshly opened.
void attach_text_stream(text_stream& stream, platform::file_handle source);
// Makes `stream` read the part of the file `source` from `start` on and up
// to the first place from `stop` on where the file may be cut; only a part
// at the very start of the file may hold a byte-order mark.
void attach_part_of_file(text_stream& stream, platform::file_handle source, std::uint64_t start,
                         std::uint64_t stop);

// How many bytes of the source the stream has taken.
inline std::uint64_t bytes_taken(const text_stream& stream) {
  return stream.block_offset + stream.next;
}

// Moves the read position of a regular file back onto the first byte the
// stream did not take, so that whoever reads the source next goes on from
// there. Other sources have no way back.
void give_back_untaken_bytes(text_stream& stream);

// Reads the next block into the stream; false, with the indicators set as
// they should be, when no byte came.
bool refill(text_stream& stream);

// The next raw byte, before the carriage-return rule, or end_of_input.
inline int next_raw_byte(text_stream& stream) {
  if (stream.next == stream.end && !refill(stream)) return end_of_input;
  return stream.block[stream.next++];
}

// The next byte under the text rules, or end_of_input.
inline int next_byte(text_stream& stream) {
  int byte = next_raw_byte(stream);
  if (byte == '\r') byte = next_raw_byte(stream);
  return byte;
}
