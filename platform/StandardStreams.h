#pragma once

// Makes the standard streams carry bytes exactly as written. A no-op on
// POSIX systems; on Windows the C runtime would otherwise turn each "\n" into
// "\r\n" and stop reading at a Ctrl+Z, so scripts reading a program's lines
// would see other bytes than on Linux. Call first thing in main.
void UseBinaryStandardStreams();
