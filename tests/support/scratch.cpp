// The scratch folder of a test binary (see scratch.h). The harness works on
// it through the standard library, not the platform layer under test.
#include "support/scratch.h"

#include <filesystem>
#include <system_error>

#include "support/child.h"

namespace fs = std::filesystem;

namespace xbtest {

std::string BinDir() {
  fs::path exe(SelfPath());
  return exe.parent_path().string() + std::string(1, char(fs::path::preferred_separator));
}

std::string ScratchFolder() {
  fs::path exe(SelfPath());
  return (exe.parent_path().parent_path() / "tmp" / exe.stem()).string();
}

bool ScratchEnter(bool fresh) {
  std::error_code ec;
  fs::path dir(ScratchFolder());
  if (fresh) fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) return false;
  fs::current_path(dir, ec);
  return !ec;
}

bool ScratchRemove(const std::string& home) {
  std::error_code ec;
  fs::current_path(home, ec);
  fs::remove_all(ScratchFolder(), ec);
  return !ec && !fs::exists(ScratchFolder());
}

}  // namespace xbtest
