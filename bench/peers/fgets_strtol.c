/* What a user writes in a few minutes: a line at a time with fgets, each
 * number with strtol, each element with fwrite.
 *
 *   fgets_strtol WIDTH INPUT OUTPUT
 *
 * Values are clamped to the 32-bit range and written as their low WIDTH
 * bytes; fwrite of the narrowed integer gives little-endian bytes on the
 * machines this runs on. Lines must fit the buffer, as they do in every
 * generated input. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fgets_strtol WIDTH INPUT OUTPUT\n");
    return 2;
  }
  int width = atoi(argv[1]);
  FILE* in = fopen(argv[2], "r");
  FILE* out = fopen(argv[3], "wb");
  if (in == NULL || out == NULL) {
    perror("fgets_strtol");
    return 1;
  }
  static char line[1 << 16];
  while (fgets(line, sizeof line, in) != NULL) {
    char* at = line;
    for (;;) {
      char* end;
      long value = strtol(at, &end, 10);
      if (end == at) break;
      at = end;
      if (value > INT32_MAX) value = INT32_MAX;
      if (value < INT32_MIN) value = INT32_MIN;
      if (width == 1) {
        int8_t element = (int8_t)value;
        fwrite(&element, 1, 1, out);
      } else if (width == 2) {
        int16_t element = (int16_t)value;
        fwrite(&element, 2, 1, out);
      } else {
        int32_t element = (int32_t)value;
        fwrite(&element, 4, 1, out);
      }
    }
  }
  fclose(in);
  return fclose(out) == 0 ? 0 : 1;
}
