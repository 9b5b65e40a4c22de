// Feeds a text_stream from memory through the system-call seam, a few bytes
// per read, the way a pipe or the console delivers short blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "streams/element_output.h"
#include "streams/text_stream.h"

struct served_input {
  std::string bytes;
  std::size_t piece = 4096;  // the most one read gives
  int failing_read = -1;     // this read (counted from 0) fails, when not -1
};

// Attaches `stream` to `input`; holds until the next call or reset_served_input.
void serve(text_stream& stream, const served_input& input);
void reset_served_input();
// How many reads the served source has answered.
int reads_served();

// Points `output` at a file whose bytes land in memory.
void capture(output_stream& output);
// The bytes written to the captured output so far.
const std::string& captured();

// The words read_word delivers until the end of the input.
std::vector<std::string> all_words(text_stream& stream);
