// Process facts on POSIX: the module of this run-time (the executable, or
// the shared object it was linked into), module paths, the command line
// rebuilt as Windows would hand it over, the process exit, the native stack, local time,
// sleeping, the standard handles and the last-chance fault handler.
// Calls only the C library and the POSIX/glibc interfaces.
#include "os/posix/posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os.h"

// ---- modules --------------------------------------------------------------
// A module is a dlopen handle, which glibc makes the link_map of the object;
// the executable is the link_map with an empty name.

OsModule OsModuleSelf() {
  Dl_info info;
  void* extra = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&OsModuleSelf), &info, &extra, RTLD_DL_LINKMAP) && extra)
    return extra;
  return OsModuleExe();
}

OsModule OsModuleExe() {
  // The main program is never unloaded, so the reference dlopen adds is
  // harmless (GetModuleHandleA adds none).
  return dlopen(nullptr, RTLD_NOW);
}

static uint32_t CopyOut(const char* s, char* buf, uint32_t size) {
  // As GetModuleFileNameA: a text that does not fit is cut, still ended
  // with a NUL, and the result is the buffer size.
  if (!buf || size == 0) return 0;
  size_t n = strlen(s);
  if (n >= size) {
    memcpy(buf, s, size - 1);
    buf[size - 1] = 0;
    return size;
  }
  memcpy(buf, s, n + 1);
  return uint32_t(n);
}

uint32_t OsModulePath(OsModule m, char* buf, uint32_t size) {
  char path[kOsPathMax];
  struct link_map* lm = nullptr;
  if (m && dlinfo(m, RTLD_DI_LINKMAP, &lm) != 0) return 0;
  if (!lm || !lm->l_name || !lm->l_name[0]) {
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
  } else if (!realpath(lm->l_name, path)) {
    return 0;
  }
  return CopyOut(path, buf, size);
}

// ---- command line ---------------------------------------------------------

static int s_argc = 0;
static char** s_argv = nullptr;
static char s_cmdLine[32768];  // the longest command line Windows passes
static bool s_cmdBuilt = false;

void OsSetArgs(int argc, char** argv) {
  s_argc = argc;
  s_argv = argv;
  s_cmdBuilt = false;
}

namespace {

struct Builder {
  char* out;
  size_t size, len;
  void Put(char c) {
    if (len + 1 < size) out[len++] = c;
  }
  void PutN(char c, size_t n) {
    while (n--) Put(c);
  }
};

// One argument as the start-up's tokenizer reads it back, which is what a
// Windows program gets when the same command line is typed: the argument as
// it is, in double quotes when it is empty or holds a blank or a tab (the
// quotes stay part of the token, as they do on Windows). The tokenizer has no
// escapes, so nothing else is added: x"y arrives as x"y, a\b as a\b. (An
// argument holding both a blank and a quote cannot be one token there: it
// splits where the same text typed on Windows splits.)
void PutArg(Builder& b, const char* arg) {
  bool quote = !*arg || strpbrk(arg, " \t") != nullptr;
  if (quote) b.Put('"');
  for (const char* p = arg; *p; ++p) b.Put(*p);
  if (quote) b.Put('"');
}

}  // namespace

const char* OsCommandLine() {
  if (s_cmdBuilt) return s_cmdLine;
  Builder b{s_cmdLine, sizeof s_cmdLine, 0};
  if (s_argv) {
    for (int i = 0; i < s_argc && s_argv[i]; ++i) {
      if (i) b.Put(' ');
      PutArg(b, s_argv[i]);
    }
  } else {
    // No argv was handed over (the run-time lives in a shared object): the
    // kernel's copy of the arguments, NUL-separated.
    static char raw[32768];
    size_t n = 0;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t r;
      while (n < sizeof raw - 1 && (r = read(fd, raw + n, sizeof raw - 1 - n)) > 0) n += size_t(r);
      close(fd);
    }
    raw[n] = 0;
    int i = 0;
    for (size_t pos = 0; pos < n; pos += strlen(raw + pos) + 1, ++i) {
      if (i) b.Put(' ');
      PutArg(b, raw + pos);
    }
  }
  s_cmdLine[b.len] = 0;
  s_cmdBuilt = true;
  return s_cmdLine;
}

void OsExitProcess(uint32_t code) {
  fflush(nullptr);
  _exit(int(code));
}

// ---- the native stack -----------------------------------------------------
// The kernel grows the main thread's stack up to the soft limit in force at
// the time of the fault, so raising the limit here is enough; other threads
// keep the size they were made with.

// The top of the main thread's stack, found without reading the mappings
// (pthread_getattr_np reads and parses /proc/self/maps, which took about a
// third of the run-time's own start-up): the kernel puts the program's file
// name (AT_EXECFN) highest on that stack, under one null pointer of the
// kernel's width (4 or 8 bytes) that ends at the page-aligned top. 0 when
// it is not found so.
static uintptr_t MainStackTop() {
  const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  long page = sysconf(_SC_PAGESIZE);
  if (!execfn || page <= 0) return 0;
  uintptr_t end = reinterpret_cast<uintptr_t>(execfn) + strlen(execfn) + 1;
  uintptr_t top = (end + uintptr_t(page) - 1) & ~(uintptr_t(page) - 1);
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (top - end != 4 && top - end != 8) return 0;
  if (here >= reinterpret_cast<uintptr_t>(execfn)) return 0;
  return top;
}

uintptr_t OsNativeStackLow(uint32_t want) {
  struct rlimit rl;
  bool mainThread = syscall(SYS_gettid) == getpid();
  bool limitKnown = mainThread && getrlimit(RLIMIT_STACK, &rl) == 0;
  if (limitKnown && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    rlim_t target = want;
    if (rl.rlim_max != RLIM_INFINITY && target > rl.rlim_max) target = rl.rlim_max;
    if (target > rl.rlim_cur) {
      rlim_t old = rl.rlim_cur;
      rl.rlim_cur = target;
      if (setrlimit(RLIMIT_STACK, &rl) != 0) rl.rlim_cur = old;
    }
  }
  // The main thread grows down from its top by the soft limit. Only `want`
  // is needed: a larger limit (or none) still gives a low of top - want, and
  // within that no other mapping can stop it, since the kernel keeps at
  // least 128 MB below the stack's top free of mappings.
  if (limitKnown) {
    uintptr_t top = MainStackTop();
    uintptr_t room = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > want ? want : uintptr_t(rl.rlim_cur);
    if (top && room < top) return top - room;
  }
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  size_t size = 0;
  int r = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return r == 0 ? reinterpret_cast<uintptr_t>(addr) : 0;
}

// ---- time -----------------------------------------------------------------

void OsLocalTime(OsTime* t) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm tm;
  localtime_r(&secs, &tm);
  t->year = uint16_t(tm.tm_year + 1900);
  t->month = uint16_t(tm.tm_mon + 1);
  t->dayOfWeek = uint16_t(tm.tm_wday);
  t->day = uint16_t(tm.tm_mday);
  t->hour = uint16_t(tm.tm_hour);
  t->minute = uint16_t(tm.tm_min);
  t->second = uint16_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // no leap second in SYSTEMTIME
  t->millis = uint16_t(ts.tv_nsec / 1000000);
}

void OsSleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec req = {time_t(ms / 1000), long(ms % 1000) * 1000000L}, rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

OsHandle OsStdHandle(int which) {
  return which >= 0 && which <= 2 ? OsHandle(which) : kNoFile;
}

// ---- faults ---------------------------------------------------------------
// The handler runs on a static alternate stack (a stack overflow leaves no
// room on the faulting one), hands the callback the Win32 exception code of
// the fault, then puts the default action back and raises the signal again:
// the process ends by that signal, as a Windows process ends with the
// exception code.

static OsFaultCallback s_faultCallback = nullptr;
alignas(16) static char s_altStack[65536];
static const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

static uint32_t FaultCode(int sig, const siginfo_t* info) {
  int code = info ? info->si_code : 0;
  switch (sig) {
    case SIGILL: return code == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;  // privileged / illegal
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        default: return 0xC0000094u;
      }
    case SIGBUS: return code == BUS_ADRALN ? 0x80000002u : 0xC0000005u;  // misalignment / access
    default: return 0xC0000005u;                                          // access violation
  }
}

static void FaultSignal(int sig, siginfo_t* info, void*) {
  OsFaultCallback cb = s_faultCallback;
  s_faultCallback = nullptr;  // a fault inside the callback ends the process at once
  if (cb) cb(FaultCode(sig, info));
  signal(sig, SIG_DFL);
  raise(sig);
}

void OsInstallFaultHandler(OsFaultCallback cb) {
  s_faultCallback = cb;
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = s_altStack;
  ss.ss_size = sizeof s_altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = FaultSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
}
