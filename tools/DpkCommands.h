#pragma once

class FileIo;

#include "tools/CommandLine.h"
#include "tools/ExitStatus.h"

// The commands of dpk. Each takes its parsed command line (operand counts
// already checked against its table row), does its work, and returns the exit
// status; on failure it has printed one line to stderr.
ExitStatus runInfo(const CommandLine& line);
ExitStatus runMerge(const CommandLine& line);
// runMerge with the archive's file calls routed through `archiveIo` (null:
// the system's), so tests can fill the disk midway.
ExitStatus runMergeWith(const CommandLine& line, FileIo* archiveIo);
ExitStatus runCompact(const CommandLine& line);
ExitStatus runCreate(const CommandLine& line);
ExitStatus runExtract(const CommandLine& line);
ExitStatus runVerify(const CommandLine& line);
ExitStatus runPack(const CommandLine& line);
ExitStatus runDiff(const CommandLine& line);
ExitStatus runPublish(const CommandLine& line);
