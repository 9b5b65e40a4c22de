// A pipe read a block ahead on a thread of its own: the copying out of the
// pipe and the wait for its writer overlap the conversion of the block
// before, where one thread would do them one after the other.
//
// Nothing is read ahead of a block in which the data may end, so that the
// pipe gives no more than one thread takes of it: what follows the block
// with a 0x1A, or, where the run ends at the stop word, the block with the
// stop word, is left to whoever reads the pipe next.
#pragma once

#include <cstddef>

#include "streams/text_stream.h"

// Starts reading the source of `stream` ahead, from its next read on. False,
// with nothing changed, where the memory or the thread cannot be had: the
// stream then reads by itself, which gives the same bytes.
bool start_read_ahead(text_stream& stream, bool ends_at_stop_word);

// Ends the reading ahead: the stream keeps the bytes it has not taken and
// reads by itself from then on. Blocks read ahead and not taken are lost
// with it, which only a run that ends before the stop word and the end of
// the data has (a failed write).
void stop_read_ahead(text_stream& stream);

// For the stream's own reads, which go through here while it reads ahead:
// `wanted` bytes into its block behind `filled`. Those of a whole block come
// from the thread, which `stream.block` then is; the count, 0 at the end of
// the data, -1 when the read failed.
long read_through_ahead(text_stream& stream, std::size_t filled, std::size_t wanted);

// Lets the thread go on behind the first block, which the stream may have
// topped up by itself for a byte-order mark, unless the stop word or the
// end of the data may come in it. Behind every other block the thread goes
// on by itself.
void read_on_behind_first_block(text_stream& stream);
