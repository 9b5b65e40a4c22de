// The command line, read from left to right into the run settings. Nothing
// is rejected: an argument no rule knows is skipped without a word.
#pragma once

#include <cstdint>
#include <string>

#include "streams/run_settings.h"
#include "streams/text_stream.h"

enum class argument_kind {
  output_name,  // ".<file>"
  input_name,   // ",<file>"
  ask_input,    // "/if", letter case ignored
  width,        // "/s<number>" or "/S<number>"
  usage,        // "-usage", "-help" or "-?", letter case ignored
  unknown,
};

// The first rule that matches decides; the order of the rules is the order
// of the kinds above.
argument_kind classify_argument(const char* argument);

// The low 8 bits of the number behind "/s", as a signed byte.
std::int8_t width_of(const char* argument);

// Reads one word from the keyboard into `name`; no word leaves it as it was.
// A word too long for the name is kept whole in `whole`, which the name
// then points to.
void read_name(text_stream& keyboard, file_name& name, std::string& whole);

// Acts on one argument: sets a field, asks for the input name, or shows the
// usage screen.
void apply_argument(const char* argument, run_settings& settings, text_stream& keyboard);

// Asks on the console for the output name and reads the answer, once.
void ask_output_name(run_settings& settings, text_stream& keyboard);
