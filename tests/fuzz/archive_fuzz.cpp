// The archive entry checks: entry paths as the unpacker reads them, and whole
// archives (any compression) unpacked into a fresh folder, after which the folder
// holds only folders and regular files, within the size bound, and nothing
// appeared outside it.
#include "fuzz_check.h"
#include "net/archive.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The process id keeps fuzzers running side by side out of each other's folder, and the static
// keeps one path for all inputs of a process, so each run can clear what the last one left.
fs::path scratch() {
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("tessaran-archive-fuzz-" + std::to_string(getpid()));
  }();
  return dir;
}

void check_entry_path(std::string_view name) {
  const auto p = tessaran::archive::safe_entry_path(name);
  if (!p) return;
  FUZZ_CHECK(!p->empty() && p->is_relative() && !p->has_root_name() && !p->has_root_directory(), "path %s", p->c_str());
  for (const auto& part : *p) {
    const std::string s = part.string();
    // Path iteration on Linux splits at "/" alone, so a backslash would stay inside a step; it is
    // looked for here by hand.
    FUZZ_CHECK(!s.empty() && s != "." && s != ".." && s.find_first_of("/\\") == std::string::npos, "step %s", s.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  // Each piece between NUL bytes is tried as an entry name. For "a\0b" the pieces are 0 to 1 and 2
  // to 3, then start is 4 and the loop ends; an empty input still tries the empty name once.
  for (size_t start = 0; start <= input.size();) {
    size_t end = std::min(input.find('\0', start), input.size());
    check_entry_path(input.substr(start, end - start));
    start = end + 1;
  }

  const fs::path root = scratch(), file = root / "in.tar", dest = root / "out" / "dest";
  fs::remove_all(root);
  fs::create_directories(root / "out");
  std::ofstream(file, std::ios::binary).write(input.data(), std::streamsize(input.size()));
  tessaran::archive::ExtractOptions options;
  options.max_bytes = 1 << 20;
  // Options come from the input's size, so a kept input replays with the same ones: 9 bytes set
  // both keep_executable and only_under.
  options.keep_executable = size % 2;
  if (size % 3 == 0) options.only_under = "model";
  (void)tessaran::archive::extract_tar(file, dest, options);

  // The result of the unpacking is not looked at, since these bounds must hold after a refusal
  // too, when dest may be partly filled or absent.
  uint64_t bytes = 0;
  if (fs::exists(dest))
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
      // symlink_status does not follow links, so a link is seen as a link and fails the check,
      // whatever it points to.
      const auto st = it->symlink_status();
      FUZZ_CHECK(st.type() == fs::file_type::regular || st.type() == fs::file_type::directory, "%s is special",
                 it->path().c_str());
      if (st.type() == fs::file_type::regular) {
        bytes += fs::file_size(it->path());
        const auto perms = st.permissions() & fs::perms::all;
        FUZZ_CHECK(perms == fs::perms(0644) || (options.keep_executable && perms == fs::perms(0755)), "mode of %s",
                   it->path().c_str());
      }
    }
  FUZZ_CHECK(bytes <= options.max_bytes, "%llu bytes unpacked", static_cast<unsigned long long>(bytes));
  // The archive itself lies in root, one level above "out", so dest is the one entry allowed here.
  size_t beside = 0;
  for (const auto& e : fs::directory_iterator(root / "out")) beside += e.path() != dest;
  FUZZ_CHECK(beside == 0, "an entry outside the folder");
  fs::remove_all(root);
  return 0;
}
