/*
 * Opens the base archive over the owned memory source, and closes it in the destructor while that
 * source still exists.
 */
#include "archive/MemoryArchiveFile.h"

MemoryArchiveFile::~MemoryArchiveFile() { ArchiveFile::close(); }

bool MemoryArchiveFile::open() { return ArchiveFile::open(&memory_); }
