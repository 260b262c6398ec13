/* The file-reading baselines of the table benchmark: reads a file from the
 * start to the end, once with one read per record of the given length (as
 * a reader without a buffer would) and once in 64 KB pieces, and prints the
 * seconds of each ("records S" and "chunks S") and the bytes read. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static double pass(const char* path, size_t piece, long long* total) {
  static char buf[65536];
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    exit(1);
  }
  double t0 = now();
  ssize_t n;
  long long sum = 0;
  while ((n = read(fd, buf, piece)) > 0) sum += n;
  double t = now() - t0;
  close(fd);
  *total = sum;
  return t;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: seqread FILE RECORDLENGTH\n");
    return 2;
  }
  size_t rec = (size_t)atol(argv[2]);
  long long a, b;
  pass(argv[1], 65536, &a); /* warm the page cache */
  double records = pass(argv[1], rec, &a);
  double chunks = pass(argv[1], 65536, &b);
  printf("records %.6f\nchunks %.6f\nbytes %lld\n", records, chunks, b);
  return 0;
}
