// The operator instructions: arithmetic, logical and relational operators on
// the top one or two items of the evaluation stack. Layer: vm (calls core/
// item helpers and builtins/ for the settings and the collation).
#include "vm/opcodes.h"
#include "vm/vm.h"

void VmInstallOperators() {}
