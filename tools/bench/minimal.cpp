// The start-up baseline of the benchmark's Wine rounds: a Windows GUI program
// that returns 0 at once, built with the cross compiler and the flags of the
// works program. Built with -DSHOW_BOX it shows, before it returns, the one
// message box that each work shows with its result (the error device's box:
// no owner, caption "Error", an error icon, system-modal), so that the
// platform's own cost of that box can be told from the run-time's start-up.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
#ifdef SHOW_BOX
  MessageBoxA(nullptr, "         0", "Error", MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
#endif
  return 0;
}
