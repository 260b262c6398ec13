// The entry point of an executable linked with the run-time: hands the
// program's symbol region to the start-up. On Windows a GUI executable
// (WinMain); on Linux main, which keeps argv for the command line.
#include "core/rt.h"
#include "os/os.h"

#ifdef _WIN32
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  RtMain(xb_symbols, xb_symbols + xb_symbolCount - 1);
}
#else
int main(int argc, char** argv) {
  OsSetArgs(argc, argv);
  RtMain(xb_symbols, xb_symbols + xb_symbolCount - 1);
}
#endif
