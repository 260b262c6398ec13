// The machine-fact functions reached by name: FILEEXISTS, COMPUTERNAME and
// USERNAME. Layer: builtins (reads parameters through core/, answers with
// the return-item helpers of builtins/settings.h, asks os/).
#include <cstring>

#include "builtins/settings.h"
#include "core/item.h"
#include "core/natives.h"
#include "os/filesearch.h"
#include "os/os.h"

// FILEEXISTS(name): .T. when name is a string naming an existing file.
void Fn_FILEEXISTS() {
  Item* name = ParamItem(1, IT_STRING);
  ReturnLogical(name && FileExists(ItemStrText(name)) != 0);
}

// COMPUTERNAME(): the computer name, at least 15 characters.
void Fn_COMPUTERNAME() {
  char buf[kOsComputerNameSize + 16];
  ReturnCString(ComputerName(buf));
}

// USERNAME(): the user name, "" when it cannot be had.
void Fn_USERNAME() {
  char buf[kOsUserNameSize + 1];
  buf[0] = 0;
  OsUserName(buf);
  buf[kOsUserNameSize] = 0;
  ReturnCString(buf);
}
