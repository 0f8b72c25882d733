/*
 * POSIX streams have no text mode, so nothing needs switching.
 */
#include "platform/StandardStreams.h"

void UseBinaryStandardStreams() {}
