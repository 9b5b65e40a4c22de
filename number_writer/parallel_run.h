// The file run on several threads. The file is cut into chunks where it may
// be cut (chunk_cuts.h); worker threads (chunk_worker.h) read their chunks
// by offset and convert each, with the one conversion loop of the
// single-thread run, into a slot of their own (slot_ring.h); the calling
// thread writes the slots out in the chunks' order (ordered_writer.h). The
// output, the messages and the result are thus those of the single-thread
// run, whatever the timing.
#pragma once

#include <cstdint>

#include "number_writer/parallel_plan.h"
#include "number_writer/word_loop.h"
#include "platform/platform.h"
#include "streams/element_output.h"
#include "streams/run_settings.h"

// Asked before each allocation and each thread start of a run, with how
// many were asked before in that run: where it answers true, that one fails
// as the system fails it. Null but in tests.
extern bool (*parallel_run_refuses)(unsigned nth);
// Told each chunk the writing thread begins to wait for, once it has taken
// the elements of every chunk before it. Null but in tests.
extern void (*parallel_run_waits_for)(std::uint64_t chunk);
// Told once the writing thread has stopped the workers, every chunk now
// unwanted, before it waits for them to end. Null but in tests.
extern void (*parallel_run_stops)();

enum class parallel_start { not_started, output_failed, converted };

struct parallel_result {
  parallel_start start = parallel_start::not_started;
  words_end end = words_end::input_ended;  // when converted
};

// Takes all the run needs and starts the workers on `input`, then opens the
// output named in `settings`, which may take a while when it empties a large
// file, and writes the chunks out. not_started: the memory or the threads
// could not be had, and nothing was done; output_failed: the output could
// not be opened (the message is on standard error); converted: `end` tells
// how the words ended, as convert_words tells it. Nothing is thrown.
parallel_result convert_in_parallel(platform::file_handle input, const run_settings& settings,
                                    const parallel_plan& plan, output_stream& output);
