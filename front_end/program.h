// The program's whole course from its command line, for main and for
// anything that must run exactly what main runs.
#pragma once

#include "streams/run_settings.h"
#include "streams/text_stream.h"

// Fills `settings` from the arguments and the console, then makes the one
// conversion run they choose. The exit status: the run's result, or -1 with
// a message when memory ran out. No exception leaves it.
int run_program(int argc, char** argv, run_settings& settings, text_stream& keyboard);
