// The two conversion runs: numbers typed at the keyboard until the stop word,
// or every number of a text file. Each returns 0 when it completed and -1
// when it failed, with the message on standard error.
#pragma once

#include "streams/run_settings.h"
#include "streams/text_stream.h"

struct parallel_plan;

int convert_keyboard(const run_settings& settings, text_stream& keyboard);
// `plan` says how many threads convert the file, and in what chunks; when
// it is null the run makes its own plan from the file's size and the
// processors it may run on.
int convert_file(const run_settings& settings, const parallel_plan* plan = nullptr);
