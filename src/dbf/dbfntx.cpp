// The DBFNTX driver's own positions of its method table: its name, and the
// index methods of the index layer. The positions left null come from DBF.
// Layer: dbf (the index layer's methods live in ntx/).
#include "dbf/dbfntx.h"

#include <cstring>

#include "rdd/rdd.h"

namespace {

uint16_t NtxDriverName(AreaObj*, char* buf) {
  strcpy(buf, "DBFNTX");
  return 0;
}

}  // namespace

void NtxOwnMethods(AreaMethod* own) { own[AM_DRIVERNAME] = AreaMethodOf(NtxDriverName); }
