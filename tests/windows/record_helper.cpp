// A small Windows program for the tests under Wine, built beside
// varleto.exe: the kept record's own code (the known folder, the lock, the
// durable write), and what Windows calls a file (its short name).
//   varleto_test_helper save N      keeps N as the record, as a game would
//   varleto_test_helper load        prints the record a game would start from
//   varleto_test_helper where       prints the record's path
//   varleto_test_helper short PATH  prints the short (8.3) name of PATH
//   varleto_test_helper write PATH TEXT
//                                   prints its process id, waits for a line
//                                   on standard input (time to plant files
//                                   under the names it might use), then
//                                   writes TEXT to PATH durably
//   varleto_test_helper stream PATH TEXT
//                                   writes TEXT through the stream a video
//                                   is written by, prints the file it
//                                   writes, and waits for a line: "commit"
//                                   puts it under PATH, anything else (or
//                                   the end of the input) drops it
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sysfiles/durable_file.h"
#include "sysfiles/record_file.h"
#include "sysfiles/win32_text.h"

using namespace varleto;

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) {
    RecordFile record(RecordFile::defaultPath(), stderr);
    return record.save(uint32_t(std::strtoul(argv[2], nullptr, 10))) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "load") == 0) {
    RecordFile record(RecordFile::defaultPath(), stderr);
    std::printf("%u\n", unsigned(record.load()));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "where") == 0) {
    std::printf("%s\n", RecordFile::defaultPath().c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "short") == 0) {
    const std::wstring path = widen(argv[2]);
    wchar_t out[MAX_PATH];
    const DWORD n = ::GetShortPathNameW(path.c_str(), out, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    std::printf("%s\n", narrow(out).c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    std::printf("%lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 2;
    int why = 0;
    if (writeFileDurably(argv[2], argv[3], std::strlen(argv[3]), &why)) return 0;
    std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(why));
    return 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "stream") == 0) {
    DurableStream stream;
    int why = 0;
    if (!stream.open(argv[2], &why) || !stream.write(argv[3], std::strlen(argv[3]), &why)) {
      std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(why));
      return 1;
    }
    std::printf("%s\n", stream.writing());
    std::fflush(stdout);
    char line[16] = "";
    if (!std::fgets(line, sizeof line, stdin) || std::strcmp(line, "commit\n") != 0) {
      stream.abandon();
      return 0;
    }
    if (stream.commit(&why)) return 0;
    std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(why));
    return 1;
  }
  std::fprintf(stderr,
               "usage: varleto_test_helper save N | load | where | short PATH | write PATH TEXT | "
               "stream PATH TEXT\n");
  return 2;
}
