// Second processes for the tests that share files between processes: this
// test binary started again for one named (usually disabled) test case, with
// extra environment variables, running beside the parent until it is waited
// for. Every wait is bounded: a child that does not end in time is killed.
#pragma once
#include <string>
#include <vector>

namespace xbtest {

struct Child {
  void* process = nullptr;  // a HANDLE on Windows
  int pid = -1;             // a pid on Linux
};

// Starts this binary with --gtest_filter=<test> (disabled tests included) and
// the given NAME=value variables, in the current directory (the parent's
// scratch folder, which the child's main leaves as it is). False when it
// cannot be started.
bool ChildStart(Child* c, const std::string& test, const std::vector<std::string>& env);
// The child's exit code (128 + signal when killed by one); -2 when it had not
// ended after timeoutMs (it is then killed and reaped).
int ChildWait(Child* c, int timeoutMs = 20000);
// Ends the child at once, as a crash would (no clean-up in it), and reaps it.
void ChildKill(Child* c);
// Runs a child and waits for it.
int ChildRun(const std::string& test, const std::vector<std::string>& env, int timeoutMs = 20000);

// What parents and children pass each other: the child's environment
// variable (fallback when unset); waiting (bounded) for a file the other
// side makes, and making one with a text.
std::string Env(const char* name, const char* fallback = "");
bool WaitFor(const std::string& file, int timeoutMs = 20000);
void Touch(const std::string& file, const std::string& text = "");

// This test binary's path.
std::string SelfPath();
// Sleeps ms milliseconds.
void SleepMs(int ms);

}  // namespace xbtest
