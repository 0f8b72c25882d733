/*
 * Switches stdin, stdout and stderr to binary mode, so no newline translation alters the bytes.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/StandardStreams.h"

void UseBinaryStandardStreams() {
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
}
