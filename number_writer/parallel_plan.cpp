#include "number_writer/parallel_plan.h"

#include "platform/platform.h"

namespace {

// Smaller files gain too little to pay for starting threads.
constexpr std::int64_t smallest_parallel_file = 8 * 1024 * 1024;
// Typical chunks make less than one output buffer of elements, so that a
// worker seldom waits for its turn to hand a full buffer over.
constexpr std::size_t chunk_size = 512 * 1024;
// Beyond this many workers the writing of the output is all that limits,
// and more only wait for slots (docs/threads.md).
constexpr unsigned most_workers = 6;

}  // namespace

parallel_plan plan_for_file(std::int64_t size) {
  if (size < smallest_parallel_file) return {};
  // One processor is left to the writing thread, which otherwise waits for
  // a worker to be put aside before it can hand the chunks on.
  unsigned workers = platform::usable_processors() - 1;
  if (workers > most_workers) workers = most_workers;
  if (workers < 2) return {};
  return {chunk_size, workers};
}
