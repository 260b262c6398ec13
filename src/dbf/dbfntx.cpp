// The index driver's own positions of the DBFNTX method table. Until the
// index layer fills them, DBFNTX is the DBF table unchanged.
// Layer: dbf (the index layer's methods live in ntx/).
#include "dbf/dbfntx.h"

void NtxOwnMethods(AreaMethod* own) { (void)own; }
