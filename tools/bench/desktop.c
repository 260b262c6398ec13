/* Keeps the Wine desktop up through the benchmark's Wine rounds: Wine starts
 * its desktop process for the first program that shows a window (each work
 * shows its result in a message box) and stops it about a second after the
 * last such program ends, so a run that follows a long run of another
 * language would pay for starting the desktop again, which a Windows machine
 * never does. Attaches to the desktop and waits until its standard input
 * ends. */
#include <windows.h>

int main(void) {
  char c;
  DWORD n;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  GetDesktopWindow();
  while (ReadFile(in, &c, 1, &n, NULL) && n) {
  }
  return 0;
}
