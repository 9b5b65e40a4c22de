/* The floor the threaded file run cannot beat: the output's bytes written
 * as the tool writes them, in 256 KiB writes with disk space set aside 2 MiB
 * ahead, into a file created or emptied, while as many threads as the tool
 * starts read the input by offset in its chunks. Nothing is converted.
 *
 *   write_floor INPUT OUTPUT BYTES */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { piece = 256 * 1024, chunk = 512 * 1024, reserve_step = 2 * 1024 * 1024, most_readers = 6 };

typedef struct {
  int fd;
  off_t size;
  unsigned index;
  unsigned count;
} reader;

/* Chunk k is read by reader k mod count, a block at a time. */
static void* read_chunks(void* argument) {
  const reader* self = argument;
  unsigned char* block = malloc(piece);
  if (block == NULL) return NULL;
  for (off_t start = (off_t)self->index * chunk; start < self->size;
       start += (off_t)self->count * chunk) {
    for (off_t at = start; at < start + chunk && at < self->size; at += piece) {
      if (pread(self->fd, block, piece, at) <= 0) break;
    }
  }
  free(block);
  return NULL;
}

/* As the tool plans: a reader for each processor but the writing one's, up to 6. */
static unsigned reader_count(void) {
  cpu_set_t set;
  unsigned processors = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = (unsigned)CPU_COUNT(&set);
  unsigned count = processors > 1 ? processors - 1 : 1;
  return count > most_readers ? most_readers : count;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: write_floor INPUT OUTPUT BYTES\n");
    return 2;
  }
  const int input = open(argv[1], O_RDONLY);
  struct stat status;
  if (input < 0 || fstat(input, &status) != 0) {
    perror(argv[1]);
    return 1;
  }
  const unsigned count = reader_count();
  pthread_t threads[most_readers];
  reader readers[most_readers];
  for (unsigned i = 0; i < count; ++i) {
    readers[i] = (reader){input, status.st_size, i, count};
    pthread_create(&threads[i], NULL, read_chunks, &readers[i]);
  }
  const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (output < 0) {
    perror(argv[2]);
    return 1;
  }
  static unsigned char bytes[piece];
  memset(bytes, 0x5A, sizeof bytes);
  const uint64_t total = strtoull(argv[3], NULL, 10);
  uint64_t written = 0;
  uint64_t reserved = 0;
  while (written < total) {
    const size_t size = total - written < piece ? (size_t)(total - written) : piece;
    /* As the tool does: nothing set aside for the first piece. */
    if (written > 0 && written + size > reserved) {
      fallocate(output, FALLOC_FL_KEEP_SIZE, (off_t)reserved, reserve_step);
      reserved += reserve_step;
    }
    if (write(output, bytes, size) != (ssize_t)size) {
      perror(argv[2]);
      return 1;
    }
    written += size;
  }
  if (reserved > 0) ftruncate(output, (off_t)written);
  close(output);
  for (unsigned i = 0; i < count; ++i) pthread_join(threads[i], NULL);
  return 0;
}
