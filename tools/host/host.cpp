// The command-line tools' host services (see host.h).
#include "host/host.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// Splits paths as plain text at the last slash and wraps the POSIX calls for files and child
// processes. No state is kept between calls; writing and running report failure through their
// result and a stderr line that starts with the caller's tool name.
extern char** environ;

namespace xbhost {

std::string PathDir(const std::string& path) {
  size_t s = path.rfind('/');
  // A slash at index 0 is kept, so "/a" gives "/" and not an empty string; "x/y/z" gives "x/y".
  return s == std::string::npos ? "." : s == 0 ? "/" : path.substr(0, s);
}

std::string PathBase(const std::string& path) {
  size_t s = path.rfind('/');
  std::string b = s == std::string::npos ? path : path.substr(s + 1);
  size_t d = b.rfind('.');
  // Only the last dot counts, and a leading one starts no extension: "a.tar.gz" gives "a.tar",
  // ".rc" stays ".rc".
  return d == std::string::npos || d == 0 ? b : b.substr(0, d);
}

bool PathEndsWith(const std::string& path, const char* suffix) {
  size_t n = strlen(suffix);
  // The length test comes first, or the pointer would start before the text.
  return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string& path) { mkdir(path.c_str(), 0777); }

std::string SelfDir(const char* argv0) {
  char buf[4096];
  // readlink adds no terminating zero, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = 0;
    return PathDir(buf);
  }
  return PathDir(argv0);
}

bool WriteIfChanged(const char* tool, const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a late write error shows in the test below.
  out.close();
  if (!out) {
    fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
    return false;
  }
  return true;
}

int Run(const char* tool, const std::vector<std::string>& args, bool verbose) {
  if (verbose) {
    std::string cmd;
    for (const std::string& a : args) cmd += (cmd.empty() ? "" : " ") + a;
    fprintf(stderr, "%s\n", cmd.c_str());
  }
  std::vector<char*> argv;
  // The pointers borrow the strings of args, which must stay unchanged until the spawn.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns an error number, not -1, hence the test against 0.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "%s: cannot run %s\n", tool, argv[0]);
    return 127;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace xbhost
