/*
 * Yields the publisher key given to the build as PATCH_PUBLISHER_KEY, or an empty one.
 */
#include "session/ManifestCheck.h"

#ifndef PATCH_PUBLISHER_KEY
#define PATCH_PUBLISHER_KEY ""
#endif

const char* CompiledPublisherKey() { return PATCH_PUBLISHER_KEY; }
