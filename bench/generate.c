/* Writes the benchmark inputs and, beside each, the bytes a correct
 * conversion of it must give, so that every run can be checked against an
 * answer that does not come from any of the programs being timed.
 *
 *   generate COUNT DIRECTORY [SEED]
 *
 * The values come from a generator of our own with a fixed seed, so the files
 * are the same on every machine and with every C library. */
#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { text_buffer_size = 1 << 20, values_per_line = 16 };

typedef struct {
  uint64_t state;
} random_source;

/* splitmix64: tiny, fast and fully specified, unlike rand(). */
static uint64_t next_random(random_source* source) {
  uint64_t z = (source->state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

/* Uniform enough for choosing among a few cases. */
static unsigned below(random_source* source, unsigned limit) {
  return (unsigned)(next_random(source) % limit);
}

typedef struct {
  FILE* file;
  const char* name;
  char* data;
  size_t used;
  size_t size;
} sink;

static void fail(const char* what, const char* name) {
  fprintf(stderr, "generate: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void open_sink(sink* out, const char* directory, const char* name, size_t size) {
  static char path[4096];
  snprintf(path, sizeof path, "%s/%s", directory, name);
  out->file = fopen(path, "wb");
  if (out->file == NULL) fail("cannot create", path);
  out->name = name;
  out->data = malloc(size);
  if (out->data == NULL) fail("out of memory for", name);
  out->used = 0;
  out->size = size;
}

static void drain(sink* out) {
  if (fwrite(out->data, 1, out->used, out->file) != out->used) fail("cannot write", out->name);
  out->used = 0;
}

static void close_sink(sink* out) {
  drain(out);
  if (fclose(out->file) != 0) fail("cannot close", out->name);
  free(out->data);
}

/* Room for the longest piece any caller adds at once. */
static char* reserve(sink* out, size_t length) {
  if (out->used + length > out->size) drain(out);
  return out->data + out->used;
}

static void put_text(sink* out, const char* text, size_t length) {
  memcpy(reserve(out, length), text, length);
  out->used += length;
}

static void put_char(sink* out, char c) {
  *reserve(out, 1) = c;
  out->used += 1;
}

static void put_magnitude(sink* out, uint64_t magnitude) {
  char digits[24];
  int count = 0;
  do {
    digits[sizeof digits - 1 - count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  put_text(out, digits + sizeof digits - count, (size_t)count);
}

static void put_signed(sink* out, int64_t value) {
  if (value < 0) put_char(out, '-');
  put_magnitude(out, value < 0 ? 0 - (uint64_t)value : (uint64_t)value);
}

/* Two's complement, least significant byte first, whatever the host. */
static void put_element(sink* out, int32_t value, int width) {
  uint32_t bits = (uint32_t)value;
  char* at = reserve(out, 4);
  for (int i = 0; i < width; ++i) at[i] = (char)(bits >> (8 * i));
  out->used += (size_t)width;
}

typedef enum { signed_16, signed_32, unsigned_8 } tidy_range;

static int32_t tidy_value(random_source* source, tidy_range range) {
  uint64_t bits = next_random(source);
  switch (range) {
    case signed_16:
      return (int16_t)(uint16_t)bits;
    case signed_32:
      return (int32_t)(uint32_t)bits;
    case unsigned_8:
      return (uint8_t)bits;
  }
  return 0;
}

/* One value per word, single spaces, a line feed after every sixteenth. */
static void write_tidy(const char* directory, const char* text_name, const char* expect_name,
                       long count, tidy_range range, int width, uint64_t seed) {
  random_source source = {seed};
  sink text, expect;
  open_sink(&text, directory, text_name, text_buffer_size);
  open_sink(&expect, directory, expect_name, text_buffer_size);
  for (long i = 0; i < count; ++i) {
    int32_t value = tidy_value(&source, range);
    put_signed(&text, value);
    put_char(&text, (i + 1) % values_per_line == 0 || i + 1 == count ? '\n' : ' ');
    put_element(&expect, value, width);
  }
  close_sink(&text);
  close_sink(&expect);
}

static void put_blanks(sink* out, random_source* source) {
  static const char* const runs[] = {"\t", "  ", "   ", "      ", " \t ", "\t\t", "\t  "};
  const char* run = runs[below(source, sizeof runs / sizeof runs[0])];
  put_text(out, run, strlen(run));
}

static void put_separator(sink* out, random_source* source) {
  unsigned choice = below(source, 100);
  if (choice < 70) {
    put_char(out, ' ');
  } else {
    put_blanks(out, source);
  }
}

/* One word of the untidy file, and the value its text stands for. */
static int32_t put_untidy_word(sink* out, random_source* source) {
  int negative;
  uint64_t magnitude;
  int32_t value;
  int beyond = below(source, 100) == 0;
  if (beyond) {
    /* Beyond the 32-bit range on either side; a tenth of these, with four
     * more digits below, beyond 64 bits too. */
    negative = (int)below(source, 2);
    magnitude = 2147483649u + next_random(source) % 999999997852516351u;
    value = negative ? INT32_MIN : INT32_MAX;
  } else {
    value = (int32_t)(uint32_t)next_random(source);
    negative = value < 0;
    magnitude = negative ? 0 - (uint64_t)(int64_t)value : (uint64_t)value;
  }
  if (negative) {
    put_char(out, '-');
  } else if (below(source, 10) == 0) {
    put_char(out, '+');
  }
  if (below(source, 10) == 0) {
    static const char zeros[] = "0000";
    put_text(out, zeros, 1 + below(source, 4));
  }
  put_magnitude(out, magnitude);
  if (beyond && below(source, 10) == 0) put_text(out, "0000", 4);
  return value;
}

/* CRLF line breaks, lines of 1 to 24 words, tabs and runs of blanks between
 * them, blanks at either end of a line, now and then an empty line. */
static void write_untidy(const char* directory, long count, uint64_t seed) {
  random_source source = {seed};
  sink text, expect;
  open_sink(&text, directory, "untidy.txt", text_buffer_size);
  open_sink(&expect, directory, "untidy.expect", text_buffer_size);
  long written = 0;
  while (written < count) {
    if (below(&source, 50) == 0) put_text(&text, "\r\n", 2);
    if (below(&source, 30) == 0) put_blanks(&text, &source);
    long on_line = 1 + (long)below(&source, 24);
    if (on_line > count - written) on_line = count - written;
    for (long i = 0; i < on_line; ++i) {
      if (i > 0) put_separator(&text, &source);
      put_element(&expect, put_untidy_word(&text, &source), 4);
    }
    written += on_line;
    if (below(&source, 20) == 0) put_blanks(&text, &source);
    put_text(&text, "\r\n", 2);
  }
  close_sink(&text);
  close_sink(&expect);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: generate COUNT DIRECTORY [SEED]\n");
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  const char* directory = argv[2];
  uint64_t seed = argc == 4 ? strtoull(argv[3], NULL, 10) : 20240611u;
  if (count <= 0) {
    fprintf(stderr, "generate: COUNT must be positive\n");
    return 2;
  }
  /* A stream of its own for each file: changing one leaves the others. */
  write_tidy(directory, "i16.txt", "i16.expect", count, signed_16, 2, seed + 1);
  write_tidy(directory, "i32.txt", "i32.expect", count, signed_32, 4, seed + 2);
  write_tidy(directory, "u8.txt", "u8.expect", count, unsigned_8, 1, seed + 3);
  write_untidy(directory, count, seed + 4);
  return 0;
}
