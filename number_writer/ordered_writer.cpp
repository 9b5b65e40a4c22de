/*
 * Writes chunk elements in order while copying as few as it can. take_elements notes where they
 * lie and sends a gathered piece once enough are pending; copy_pending_to_buffer moves them into
 * the output's buffer instead, after which new elements top that buffer up before any become
 * pending again.
 */
#include "number_writer/ordered_writer.h"

#include <algorithm>

#include "number_writer/invariant.h"

namespace {

// Writes the first output_capacity bytes of the pending elements.
void write_pending_piece(ordered_writer& writer) {
  platform::piece pieces[platform::most_pieces];
  std::size_t count = 0;
  std::size_t left = output_capacity;
  // Needs at least output_capacity bytes pending, or it would run past the last entry.
  for (; left > 0; ++count) {
    const pending_elements& pending = writer.pending[count];
    const std::size_t taken = pending.count < left ? pending.count : left;
    pieces[count] = {pending.bytes, taken};
    left -= taken;
  }
  write_gathered(*writer.output, pieces, count);
  // Whole ones written go; the last written may be written in part.
  std::size_t gone = count;
  // With 200 KiB and 100 KiB pending, the piece takes 200 and 56; the second entry moves to the
  // front with 44 KiB left.
  pending_elements& last = writer.pending[count - 1];
  if (pieces[count - 1].count < last.count) {
    last.bytes += pieces[count - 1].count;
    last.count -= pieces[count - 1].count;
    --gone;
  }
  std::move(writer.pending + gone, writer.pending + writer.pending_count, writer.pending);
  writer.pending_count -= gone;
  writer.pending_bytes -= output_capacity;
}

}  // namespace

void take_elements(ordered_writer& writer, std::uint64_t chunk, const unsigned char* bytes,
                   std::size_t count) {
  output_stream& output = *writer.output;
  // Frees the entries, as the store below needs one.
  if (writer.pending_count == platform::most_pieces) copy_pending_to_buffer(writer);
  if (output.used > 0) {
    // What was copied in is filled up to a piece first.
    ZORBEL_INVARIANT(writer.pending_count == 0);
    // Either this uses up all of count, or it fills the buffer, which is then written and leaves
    // it empty for the rest to become pending.
    const std::size_t room = output_capacity - output.used;
    const std::size_t taken = count < room ? count : room;
    append_elements(output, bytes, taken, true);
    bytes += taken;
    count -= taken;
  }
  if (count == 0 || output.failed) return;
  ZORBEL_INVARIANT(output.used == 0);
  writer.pending[writer.pending_count++] = {bytes, count, chunk};
  writer.pending_bytes += count;
  while (writer.pending_bytes >= output_capacity && !output.failed) write_pending_piece(writer);
  ZORBEL_INVARIANT(output.failed || writer.pending_bytes < output_capacity);
}

void copy_pending_to_buffer(ordered_writer& writer) {
  ZORBEL_INVARIANT(writer.pending_count == 0 || writer.output->used == 0);
  for (std::size_t i = 0; i < writer.pending_count; ++i) {
    append_elements(*writer.output, writer.pending[i].bytes, writer.pending[i].count, true);
  }
  writer.pending_count = 0;
  writer.pending_bytes = 0;
}

void copy_pending_far_behind(ordered_writer& writer, std::uint64_t chunk, std::uint64_t distance) {
  // The first entry is the oldest: at distance 6, one from chunk 3 is copied when chunk is 9.
  if (writer.pending_count > 0 && chunk - writer.pending[0].chunk >= distance) {
    copy_pending_to_buffer(writer);
  }
}

std::uint64_t first_pending_chunk(const ordered_writer& writer, std::uint64_t none) {
  return writer.pending_count > 0 ? writer.pending[0].chunk : none;
}
