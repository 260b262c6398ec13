// Second processes of the tests (see child.h).
#include "support/child.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "os/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this; ChildStart copies the parent's variables from
// it.
extern char** environ;
#endif

namespace xbtest {

std::string SelfPath() {
  char buf[1024];
  uint32_t n = OsModulePath(OsModuleExe(), buf, sizeof buf);
  return std::string(buf, n);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The fallback stands in only for an unset variable; one set to an empty text comes back empty.
std::string Env(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v ? v : fallback;
}

// Polls every 5 ms until the file can be opened, whatever it holds. Only the sleeps count towards
// the limit, and a limit of 0 returns false without looking.
bool WaitFor(const std::string& file, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (FILE* f = fopen(file.c_str(), "rb")) {
      fclose(f);
      return true;
    }
    SleepMs(5);
  }
  return false;
}

void Touch(const std::string& file, const std::string& text) {
  if (FILE* f = fopen(file.c_str(), "wb")) {
    fputs(text.c_str(), f);
    fclose(f);
  }
}

bool ChildStart(Child* c, const std::string& test, const std::vector<std::string>& given) {
  std::string exe = SelfPath();
  // XBTEST_CHILD tells the child's main to work in its parent's scratch
  // folder (the current one, inherited) without clearing it.
  std::vector<std::string> env = given;
  env.push_back("XBTEST_CHILD=1");
  std::string filter = "--gtest_filter=" + test, disabled = "--gtest_also_run_disabled_tests";
#ifdef _WIN32
  // The child inherits this process's environment as it is at the call.
  for (const std::string& e : env) _putenv(e.c_str());
  std::string cmd = "\"" + exe + "\" " + filter + " " + disabled;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  // "NAME=" with nothing after it removes the variable, so "XBTEST_CHILD=1" is undone by
  // "XBTEST_CHILD=". This comes before the check of ok so that a failed start leaves none of them
  // set here either.
  for (const std::string& e : env) _putenv((e.substr(0, e.find('=') + 1)).c_str());
  if (!ok) return false;
  CloseHandle(pi.hThread);
  // The process handle stays open for ChildWait or ChildKill, which close it and clear the field.
  c->process = pi.hProcess;
  c->pid = int(pi.dwProcessId);
  return true;
#else
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (const std::string& e : env) all.push_back(e);
  std::vector<char*> envp;
  // envp points into the strings of all, so all must not grow or change from here until the spawn.
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  c->pid = int(pid);
  return true;
#endif
}

// Returns the exit code, -1 when there is no child to wait for, or -2 when the time ran out and
// the child was killed. Each way out forgets the child, so a second call gives -1.
int ChildWait(Child* c, int timeoutMs) {
#ifdef _WIN32
  if (!c->process) return -1;
  HANDLE h = static_cast<HANDLE>(c->process);
  if (WaitForSingleObject(h, DWORD(timeoutMs)) != WAIT_OBJECT_0) {
    TerminateProcess(h, 137);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    c->process = nullptr;
    return -2;
  }
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  c->process = nullptr;
  return int(code);
#else
  if (c->pid < 0) return -1;
  int status = 0;
  for (int waited = 0;; waited += 5) {
    // With WNOHANG a result of 0 means still running. Asking before the time check lets a child
    // that has already ended give its code even with a limit of 0.
    pid_t r = waitpid(c->pid, &status, WNOHANG);
    if (r == c->pid) break;
    if (r < 0) {
      c->pid = -1;
      return -1;
    }
    if (waited >= timeoutMs) {
      kill(c->pid, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie.
      waitpid(c->pid, &status, 0);
      c->pid = -1;
      return -2;
    }
    SleepMs(5);
  }
  c->pid = -1;
  // A child ended by a signal gives 128 plus its number: SIGKILL, 9, gives 137, the code
  // TerminateProcess is given on Windows.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

void ChildKill(Child* c) {
#ifdef _WIN32
  if (!c->process) return;
  HANDLE h = static_cast<HANDLE>(c->process);
  TerminateProcess(h, 137);
  // TerminateProcess only starts the ending; after this wait the child is really gone.
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  c->process = nullptr;
#else
  if (c->pid < 0) return;
  kill(c->pid, SIGKILL);
  int status;
  waitpid(c->pid, &status, 0);
  c->pid = -1;
#endif
}

int ChildRun(const std::string& test, const std::vector<std::string>& env, int timeoutMs) {
  Child c;
  if (!ChildStart(&c, test, env)) return -1;
  return ChildWait(&c, timeoutMs);
}

}  // namespace xbtest
