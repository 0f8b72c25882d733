/* The baseline for `dpk info`: the least a program can do to list an
 * archive - read the header and the version-2 table, uncompress the table
 * and walk its records, touching each name. Plain C and zlib only. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  unsigned char header[46];
  if (fread(header, 1, sizeof header, file) != sizeof header) return 1;
  const uint32_t tablePosition = le32(header + 30) + 46;
  unsigned char head[8];
  if (fseek(file, (long)tablePosition, SEEK_SET) != 0 || fread(head, 1, 8, file) != 8) return 1;
  const uint32_t packed = le32(head), unpacked = le32(head + 4);
  unsigned char* in = malloc(packed);
  unsigned char* out = malloc(unpacked ? unpacked : 1);
  if (in == NULL || out == NULL || fread(in, 1, packed, file) != packed) return 1;
  uLongf length = unpacked;
  if (uncompress(out, &length, in, packed) != Z_OK) return 1;
  unsigned long entries = 0, nameBytes = 0;
  for (size_t at = 0; at < length; ++entries) {
    const size_t name = strlen((const char*)out + at);
    nameBytes += name;
    at += name + 1 + 17;
  }
  printf("%lu entries, %lu name bytes\n", entries, nameBytes);
  free(in);
  free(out);
  fclose(file);
  return 0;
}
