// The general function opcodes (155..199, 205, 206). Layer: builtins.
#include "vm/opcodes.h"
#include "vm/vm.h"

void BuiltinsInstallOps() {}
