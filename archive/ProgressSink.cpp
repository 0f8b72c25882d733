/*
 * Defines the out-of-line destructor and a progress hook that ignores both counts.
 */
#include "archive/ProgressSink.h"

ProgressSink::~ProgressSink() = default;

void ProgressSink::progress(uint32_t, uint32_t) {}
