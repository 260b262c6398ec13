// What the command-line tools (xbasm, xbc) share of the host machine: paths,
// writing an output only when it changed, and running another program.
// Host-only (Linux): the tools run where the build runs.
#pragma once
#include <string>
#include <vector>

namespace xbhost {

// The folder part of a path ("." for a bare name, "/" for the root).
std::string PathDir(const std::string& path);
// The file name without its folder and without its last extension.
std::string PathBase(const std::string& path);
// Whether the path ends with suffix, letters of any case.
bool PathEndsWith(const std::string& path, const char* suffix);
bool PathExists(const std::string& path);
// Creates a folder (its parent must exist); nothing when it is there already.
void MakeDir(const std::string& path);
// The folder of the running executable (through /proc; argv0's otherwise).
std::string SelfDir(const char* argv0);

// Writes text to path unless the file already holds exactly that, so that a
// rebuild does not recompile an equal output. False (with "tool: cannot
// write PATH" on stderr) when it cannot be written.
bool WriteIfChanged(const char* tool, const std::string& path, const std::string& text);

// Runs args[0] (searched in PATH) with args and waits: its exit code, 128
// when it ended by a signal, 127 when it could not be started ("tool: cannot
// run ..." on stderr). verbose prints the command line first.
int Run(const char* tool, const std::vector<std::string>& args, bool verbose);

}  // namespace xbhost
