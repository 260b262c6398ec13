// The benchmark's programs once more, compiled without LINE markers.
#define CLoop NLoop
#define CFib NFib
#define CArray NArray
#include "progs.prg"
