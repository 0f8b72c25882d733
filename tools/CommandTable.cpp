/*
 * Holds the dpk tool's commands in one static table and routes a command line to one of them. Each
 * entry carries a name, synopsis, one-line summary, long help, accepted options, operand bounds
 * and run function; dispatch finds the entry named by the first word, parses the rest with
 * CommandLine against that entry's options, answers help requests, checks the operand count and
 * then calls run. printOverview and printHelp format the same entries, so a command added to the
 * table shows up in the listings and in dispatch together. The publish entry exists only when
 * PATCH_WITH_MANIFEST is defined.
 */
#include "tools/CommandTable.h"

#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"

// The table is built on the first call and lives until exit, so pointers into it, such as those
// find returns, stay valid for the whole run.
const std::vector<CommandSpec>& CommandTable::commands() {
  // Entries appear in listing order, since printOverview prints them as given. The two numbers
  // after the options are the least and the most operands; kUnlimited leaves the most open, as for
  // merge's and publish's lists of files.
  static const std::vector<CommandSpec> table = {
      {"info",
       "info ARCHIVE [--json] [--codepage CP]",
       "show an archive's header and entries",
       "Prints the header values and every entry in entry-list (key) order: packed,\n"
       "stored and real size, flags, data offset and name, the name as the table\n"
       "stores it (letter case kept; lookups ignore case).\n"
       "  --codepage CP  the code page of entry names (an iconv name; default CP949),\n"
       "                 converted to the terminal's charset for display; a byte\n"
       "                 that does not convert is shown as \\xNN (and a '\\' before\n"
       "                 an 'x' as \\x5c)\n"
       "  --json  print {\"version\":N,\"entry_count\":N,\"table_position\":N,\n"
       "          \"table_extent\":N,\"entries\":[{\"name\":S,\"packed\":N,\"stored\":N,\n"
       "          \"real\":N,\"flags\":N,\"offset\":N},...]}; a name is written with one\n"
       "          character per byte, the byte's value as its code point (U+0000 to\n"
       "          U+00FF), so every name survives the round trip.\n",
       {{"json", false}, {"codepage", true}},
       1,
       1,
       runInfo},
      {"merge",
       "merge ARCHIVE PATCH... [--json] [--no-verify] [--codepage CP]",
       "merge archive patches into an archive",
       "Merges the patches into ARCHIVE in place, as the patch client does: each PATCH\n"
       "is loaded into memory and registered in the order named (when several hold a\n"
       "name, the last named wins), then every file entry is copied into the best\n"
       "fitting free region and a new table is made live. Prints the wasted bytes and\n"
       "the archive's size. Before anything is written every entry of every PATCH is\n"
       "inflated and checked against its real size; a patch with a damaged entry is\n"
       "refused, each damaged entry named on stderr.\n"
       "  --json         print {\"wasted\":N,\"size\":N}\n"
       "  --no-verify    skip the check of the patches' entries\n"
       "  --codepage CP  the code page of entry names (an iconv name; default CP949),\n"
       "                 converted to the terminal's charset for display; a byte\n"
       "                 that does not convert is shown as \\xNN (and a '\\' before\n"
       "                 an 'x' as \\x5c)\n",
       {{"json", false}, {"no-verify", false}, {"codepage", true}},
       2,
       kUnlimited,
       runMerge},
      {"compact",
       "compact ARCHIVE OUT [--no-verify] [--codepage CP]",
       "write a gap-free copy of an archive",
       "Writes to OUT a version-2 archive holding ARCHIVE's file entries (names with\n"
       "a '.'), deciphered, back to back in name order. ARCHIVE is not changed. OUT\n"
       "is replaced only once the new archive is complete on the disk. Streams are\n"
       "copied, not inflated, so every entry is checked first: an archive with a\n"
       "damaged entry is refused, each damaged entry named on stderr.\n"
       "  --no-verify    skip the check and copy damaged entries as they are\n"
       "  --codepage CP  the code page of entry names (an iconv name; default CP949),\n"
       "                 converted to the terminal's charset for display; a byte\n"
       "                 that does not convert is shown as \\xNN (and a '\\' before\n"
       "                 an 'x' as \\x5c)\n",
       {{"no-verify", false}, {"codepage", true}},
       2,
       2,
       runCompact},
      {"create",
       "create OUT DIR [--version V] [--cipher MODE] [--separator C] [--follow-symlinks]",
       "make an archive (or archive patch) from a directory tree",
       "Deflates every file below DIR into the archive OUT. Entry names are the paths\n"
       "below DIR; every file name needs a '.', since only such entries are merged\n"
       "and kept by compaction.\n"
       "  --version V    0x100 to 0x103, or the 0x200 family (hex or decimal);\n"
       "                 default 0x200\n"
       "  --cipher MODE  none, head, mixed or auto (head cipher for .gnd, .gat, .act\n"
       "                 and .str, mixed otherwise); default none for version 2.\n"
       "                 Version-1 archives always encipher by name: only auto.\n"
       "  --separator C  '\\' (default) or '/' between the levels of a name\n"
       "  --follow-symlinks  take the file or directory a symbolic link points to;\n"
       "                 without it every link is skipped and named on stderr\n"
       "OUT is written under a temporary name and renamed when complete.\n",
       {{"version", true}, {"cipher", true}, {"separator", true}, {"follow-symlinks", false}},
       2,
       2,
       runCreate},
      {"extract",
       "extract ARCHIVE DIR [--codepage CP]",
       "inflate every file entry under a directory",
       "Inflates every file entry (name with a '.') of ARCHIVE to a file under DIR,\n"
       "'\\' and '/' in names separating directories. Nothing is written outside DIR:\n"
       "an archive holding an absolute name, a drive letter or a '..' level is\n"
       "refused before anything is written. Files are named as the table stores\n"
       "the names (letter case kept); each is written under a temporary name and\n"
       "renamed when complete, and an interrupted run removes its temporary file.\n"
       "  --codepage CP  the code page of entry names (an iconv name; default CP949),\n"
       "                 converted to the terminal's charset for display; a byte\n"
       "                 that does not convert is shown as \\xNN (and a '\\' before\n"
       "                 an 'x' as \\x5c)\n",
       {{"codepage", true}},
       2,
       2,
       runExtract},
      {"verify",
       "verify ARCHIVE [--codepage CP]",
       "inflate every entry and check it",
       "Reads and inflates every entry of ARCHIVE and checks the inflated length\n"
       "against the entry's real size. Each fault is reported on a line of its own;\n"
       "the exit status is 1 when there is any.\n"
       "  --codepage CP  the code page of entry names (an iconv name; default CP949),\n"
       "                 converted to the terminal's charset for display; a byte\n"
       "                 that does not convert is shown as \\xNN (and a '\\' before\n"
       "                 an 'x' as \\x5c)\n",
       {{"codepage", true}},
       1,
       1,
       runVerify},
      {"diff",
       "diff OLD NEW OUT.dpp [--json] [--codepage CP]",
       "make the archive patch that turns one archive into another",
       "Writes to OUT.dpp an archive patch holding every file entry (name with a '.')\n"
       "of NEW whose content differs from OLD's entry of the same name (letter case\n"
       "ignored), or that OLD lacks. Content is compared inflated, so the same bytes\n"
       "packed another way, or under another cipher, count as unchanged. Entries are\n"
       "stored plain, in a version-2 patch. An archive patch cannot delete entries:\n"
       "file entries only OLD holds are listed on stderr as \"not removable\". An\n"
       "entry OLD holds but cannot read is carried and named on stderr. Names are\n"
       "carried and shown as NEW's table stores them (letter case kept).\n"
       "  --json         print {\"carried\":[S,...],\"unchanged\":N,\"not_removable\":[S,...],\n"
       "                 \"unreadable_in_old\":[S,...],\"size\":N}, names as in info --json\n"
       "  --codepage CP  the code page of entry names (an iconv name; default CP949),\n"
       "                 converted to the terminal's charset for display; a byte\n"
       "                 that does not convert is shown as \\xNN (and a '\\' before\n"
       "                 an 'x' as \\x5c)\n",
       {{"json", false}, {"codepage", true}},
       3,
       3,
       runDiff},
#ifdef PATCH_WITH_MANIFEST
      {"publish",
       "publish SERVERDIR FILE... [--allow|--deny] [--sign SECRETKEY] [--json]",
       "add patch files to a patch server's tree and write its manifest",
       "Lays out a patch server under SERVERDIR as this build's client expects it:\n"
       "the web folder (allow file, patch list, manifest), the FTP folder (the\n"
       "patch files) and gamenotice/ (placeholder notice pages, never replaced).\n"
       "Each FILE is copied into the FTP folder and gets the next patch number\n"
       "(after the highest one in the list) on a line appended to the patch list;\n"
       "existing lines are never rewritten, and a name the list already holds is\n"
       "refused. Then patch_manifest.txt is written beside the list: its serial\n"
       "raised by one, the list's size and SHA-256, and every listed file's\n"
       "number, name, size and SHA-256. Sign it with minisign -S (or --sign).\n"
       "  --allow           write an allow file that admits clients\n"
       "  --deny            write an allow file that turns clients away\n"
       "                    (without either, a missing allow file admits)\n"
       "  --sign SECRETKEY  sign the manifest with a minisign secret key stored\n"
       "                    without a password (minisign -G -W)\n"
       "  --json            print {\"published\":[{\"number\":N,\"name\":S,\"size\":N,\n"
       "                    \"sha256\":S},...],\"serial\":N,\"signed\":B}\n",
       {{"allow", false}, {"deny", false}, {"sign", true}, {"json", false}},
       1,
       kUnlimited,
       runPublish},
#endif
      {"pack",
       "pack DIR OUT.pgz [--follow-symlinks]",
       "make a resource package from a directory tree",
       "Writes the directories and files below DIR as a gzip-compressed resource\n"
       "package: each directory's record before its contents, names joined with '\\'.\n"
       "OUT.pgz is written under a temporary name and renamed when complete.\n"
       "  --follow-symlinks  take the file or directory a symbolic link points to;\n"
       "                 without it every link is skipped and named on stderr\n",
       {{"follow-symlinks", false}},
       2,
       2,
       runPack},
  };
  return table;
}

// Linear search by exact name, letter case included; nullptr when no entry matches, as for "Info".
const CommandSpec* CommandTable::find(const std::string& name) {
  for (const CommandSpec& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The overview goes to whichever stream the caller passes: stdout when it was asked for, stderr
// when no command was named.
void CommandTable::printOverview(std::FILE* out) {
  std::fprintf(out,
               "usage: dpk COMMAND [ARGS...]\n"
               "The resource archive tool: inspect, check, build and update archives.\n\n"
               "commands:\n");
  for (const CommandSpec& command : commands()) {
    // "%-9s" pads each name to nine columns so the summaries line up; the longest names here, such
    // as compact, have seven letters.
    std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
  }
  std::fprintf(out,
               "\n'dpk COMMAND --help' describes a command.\n"
               "Exit status: 0 success, 1 failure (reason on stderr), 2 usage error.\n");
}

void CommandTable::printHelp(const CommandSpec& command, std::FILE* out) {
  // The summary is printed as a sentence with a full stop added, then a blank line; each help text
  // ends with its own newline.
  std::fprintf(out, "usage: dpk %s\n%s.\n\n%s", command.synopsis, command.summary, command.help);
}

ExitStatus CommandTable::dispatch(const std::vector<std::string>& args) {
  // No command at all is a usage error: the overview goes to stderr and the status is kUsage.
  if (args.empty()) {
    printOverview(stderr);
    return ExitStatus::kUsage;
  }
  const std::string& name = args[0];
  // "help", "--help" and "-h" in place of a command show the overview on stdout and succeed.
  if (name == "--help" || name == "-h" || name == "help") {
    // Only "help" looks at the next word: "help merge" prints merge's help, while "--help merge"
    // still prints the overview.
    if (name == "help" && args.size() > 1) {
      const CommandSpec* command = find(args[1]);
      // An unknown name after help is a usage error with no command named.
      if (command == nullptr) return FailureReport::usage("unknown command '" + args[1] + "'", "");
      printHelp(*command, stdout);
      return ExitStatus::kSuccess;
    }
    printOverview(stdout);
    return ExitStatus::kSuccess;
  }
  const CommandSpec* command = find(name);
  if (command == nullptr) {
    // The name is passed through printable before it is echoed.
    return FailureReport::usage("unknown command '" + FailureReport::printable(name) + "'", "");
  }
  std::string error;
  // Parsing starts after the command name, so the operands never include it.
  std::optional<CommandLine> line =
      CommandLine::parse(std::vector<std::string>(args.begin() + 1, args.end()), command->options, &error);
  // A parse failure becomes a usage error naming the command, its reason passed through printable.
  if (!line) return FailureReport::usage(FailureReport::printable(error), command->name);
  // Help is answered after parsing but before the operand count, so "info --help" works without an
  // archive while "info --bogus --help" fails on the unknown option.
  if (line->helpRequested()) {
    printHelp(*command, stdout);
    return ExitStatus::kSuccess;
  }
  size_t count = line->operands().size();
  // For example "info" alone has 0 operands, below info's minimum of 1, and "info a b" has 2,
  // above its maximum of 1.
  if (count < command->minOperands) {
    return FailureReport::usage("too few arguments for '" + name + "'", command->name);
  }
  if (count > command->maxOperands) {
    return FailureReport::usage("too many arguments for '" + name + "'", command->name);
  }
  // Only a line that passed every check reaches the command, whose status is returned unchanged.
  return command->run(*line);
}
