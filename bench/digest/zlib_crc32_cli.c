/* zlib-crc32 FILE: prints zlib's CRC-32 of the file as 8 lower-case hexadecimal digits, read in
 * 1 MiB blocks so that the time is zlib's own. The reference the downloader's CRC-32 is
 * measured against. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

enum { kBlock = 1 << 20 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  unsigned char* block = malloc(kBlock);
  if (fd < 0 || block == NULL) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  uLong crc = crc32_z(0L, Z_NULL, 0);
  ssize_t n;
  while ((n = read(fd, block, kBlock)) > 0) crc = crc32_z(crc, block, (z_size_t)n);
  free(block);
  close(fd);
  if (n < 0) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  printf("%08lx  %s\n", crc, argv[1]);
  return 0;
}
