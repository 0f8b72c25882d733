#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Coding.h"

// A resource package is a gzip stream whose decompressed content is a
// sequence of records, read strictly in order:
//
//   +------+-----+----------------+----------------+-------------+
//   | code | len | name (len B)   | size (4 B, LE) | content     |
//   +------+-----+----------------+----------------+-------------+
//     1 B    1 B   zero-terminated  "f" records only  size bytes
//
//   code 'd' creates one directory level, 'f' writes a file, 'e' ends the
//   package (its name is not used, but it must be there). `len` counts the
//   name's bytes including its terminating zero and is 1 to 255; the name is
//   read up to its first zero byte. Names are the publisher's Windows-style
//   relative paths: both '\' and '/' separate directories. Bytes after the
//   end record are ignored.
//
// The package file is named like the decompressed stream plus ".pgz".

inline constexpr uint8_t kRecordDirectory = 'd';
inline constexpr uint8_t kRecordFile = 'f';
inline constexpr uint8_t kRecordEnd = 'e';

inline constexpr size_t kRecordCodeSize = 1;
inline constexpr size_t kRecordLengthSize = 1;
inline constexpr size_t kRecordSizeFieldSize = kFixed32Size;  // encodeFixed32 / decodeFixed32
// Longest name a record can hold: 255 bytes including the terminator.
inline constexpr size_t kMaxRecordNameBytes = 255;

inline constexpr const char kPackageExtension[] = ".pgz";
