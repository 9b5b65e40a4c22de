// How a file is cut into chunks for the threaded run, and by how many
// workers they are converted.
#pragma once

#include <cstddef>
#include <cstdint>

struct parallel_plan {
  // Chunk k begins at the first place from k * chunk_size on where the file
  // may be cut.
  std::size_t chunk_size = 0;
  unsigned workers = 0;  // none: the file is converted on the calling thread
};

// How a file of `size` bytes (-1 when it is not a regular file) is best
// converted with the processors this process may run on.
parallel_plan plan_for_file(std::int64_t size);
