// Prompts and the usage screen go to standard output, failures to standard
// error, each message in one write.
#pragma once

// Writes `text` to standard output at once, so that it is on the screen
// before the program next waits for the keyboard.
void show(const char* text);
// Writes `format` to standard error with its one "%s" replaced by `name`.
void report(const char* format, const char* name);
// Writes `text` to standard error.
void report(const char* text);
