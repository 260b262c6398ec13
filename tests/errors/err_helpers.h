// Shared by the error-system and class-system tests: a pcode module with an
// error block that records every error object in the PUBLIC ERR, counts the
// raises in COUNT and answers with the PUBLIC ANS; generic senders; a view of
// an error object's elements; symbol items; a recorder of error-device writes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/item.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "support/xbtest.h"

namespace errtest {

// SETUP declares ERR, COUNT and ANS (COUNT 0, ANS .F.) and installs the
// recording block. USEOBJ installs a block that answers with the error object
// itself. SEND0/SEND1/SEND2 send the message given as a symbol item.
// TNATIVE has no code: tests give it a C++ function.
inline const char* kErrModule = R"(
module ETEST
sym SETUP
sym NOTE
sym ERRORBLOCK native
sym PROCNAME native
sym ERR
sym COUNT
sym ANS
sym UNDEF
sym NOSUCH
sym TNATIVE
sym SETANS
sym GETERR
sym GETCOUNT
sym USEOBJ
sym OPSUBST
sym RETRYVAR
sym CALLNOSUCH
sym CALLNATIVE
sym SEND0
sym SEND1
sym SEND2
sym MKBLOCK
sym MKARRAY

proc SETUP
  PUSHSYM ERR
  PUSHSYM COUNT
  PUSHSYM ANS
  MPUBLIC 3
  ZERO
  POPMEMVAR COUNT
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL NOTE
    PUSHLOCAL E
    DO 1
    PUSHMEMVAR ANS
    ENDBLOCK
  }
  DO 1
  ENDPROC
end

; NOTE(e): ERR := e, COUNT := COUNT + 1 (what every recording block does first)
proc NOTE
  locals E
  FRAME 1 0
  PUSHLOCAL E
  POPMEMVAR ERR
  PUSHMEMVAR COUNT
  ONE
  PLUS
  POPMEMVAR COUNT
  ENDPROC
end

proc SETANS
  locals V
  FRAME 1 0
  PUSHLOCAL V
  POPMEMVAR ANS
  ENDPROC
end

proc GETERR
  PUSHMEMVAR ERR
  POPRETVAL
  ENDPROC
end

proc GETCOUNT
  PUSHMEMVAR COUNT
  POPRETVAL
  ENDPROC
end

proc USEOBJ
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL NOTE
    PUSHLOCAL E
    DO 1
    PUSHLOCAL E
    ENDBLOCK
  }
  DO 1
  ENDPROC
end

; {7, "a" + 1}: the answer must stand alone where both operands were.
proc OPSUBST
  LINE 30
  PUSHINT 7
  PUSHSTR "a"
  PUSHINT 1
  PLUS
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; The block declares UNDEF, gives it 5 and asks for a retry.
proc RETRYVAR
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL NOTE
    PUSHLOCAL E
    DO 1
    PUSHSYM UNDEF
    MPUBLIC 1
    PUSHINT 5
    POPMEMVAR UNDEF
    TRUE
    ENDBLOCK
  }
  DO 1
  PUSHMEMVAR UNDEF
  POPRETVAL
  ENDPROC
end

proc CALLNOSUCH
  PUSHSYMNIL NOSUCH
  PUSHINT 1
  PUSHSTR "x"
  FUNCTION 2
  POPRETVAL
  ENDPROC
end

; TNATIVE called from pcode at line 12, with two arguments.
proc CALLNATIVE
  locals A B
  FRAME 2 0
  LINE 12
  PUSHSYMNIL TNATIVE
  PUSHLOCAL A
  PUSHLOCAL B
  FUNCTION 2
  POPRETVAL
  ENDPROC
end

proc SEND0
  locals O M
  FRAME 2 0
  PUSHLOCAL M
  PUSHLOCAL O
  SEND 0
  POPRETVAL
  ENDPROC
end

proc SEND1
  locals O M A
  FRAME 3 0
  PUSHLOCAL M
  PUSHLOCAL O
  PUSHLOCAL A
  SEND 1
  POPRETVAL
  ENDPROC
end

proc SEND2
  locals O M A B
  FRAME 4 0
  PUSHLOCAL M
  PUSHLOCAL O
  PUSHLOCAL A
  PUSHLOCAL B
  SEND 2
  POPRETVAL
  ENDPROC
end

; {|x| x * 2}
proc MKBLOCK
  PUSHBLOCK {
    locals X
    FRAME 1 0
    PUSHLOCAL X
    PUSHINT 2
    MULT
    ENDBLOCK
  }
  POPRETVAL
  ENDPROC
end

proc MKARRAY
  ONE
  PUSHSTR "b"
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end
)";

inline Item SymItem(const char* name) {
  Item it;
  ItemSetNil(&it);
  it.type = IT_SYMBOL;
  it.sym = SymbolFindOrCreate(name);
  return it;
}

inline Item DateItem(int32_t day) {
  Item it;
  ItemSetDate(&it, day);
  return it;
}

inline std::string StrOf(const Item& it) {
  return ItemIsString(&it) ? std::string(ItemStrText(&it), ItemStrLen(&it)) : std::string("<not a string>");
}

inline int32_t NumOf(const Item& it) {
  if (it.type == IT_DOUBLE) return int32_t(it.d);
  return it.type == IT_INTEGER ? it.i : -99999;
}

// The elements of an error object, decoded.
struct ErrView {
  bool ok = false;
  uint16_t cls = 0;
  ErrorInfo info{};
  Item args{};
  std::string subsystem, description, operation, filename;
  Item cargo{};

  uint32_t ArgCount() const { return args.type == IT_ARRAY ? args.obj->length : 0; }
  Item Arg(uint32_t i) const {
    Item out;
    ItemSetNil(&out);
    ArrayGetItem(&args, i, IM_ANY, &out);
    return out;
  }
};

inline ErrView View(const Item& obj) {
  ErrView v;
  if (obj.type != IT_ARRAY || obj.obj->length != 7) return v;
  Item* e = ItemArrayElems(&obj);
  if (!ItemIsString(&e[0]) || ItemStrLen(&e[0]) != sizeof(ErrorInfo)) return v;
  memcpy(&v.info, ItemStrText(&e[0]), sizeof(ErrorInfo));
  v.args = e[1];
  v.subsystem = StrOf(e[2]);
  v.description = StrOf(e[3]);
  v.operation = StrOf(e[4]);
  v.filename = StrOf(e[5]);
  v.cargo = e[6];
  v.cls = ArrayGetClass(&obj);
  v.ok = true;
  return v;
}

// Records every error-device write as a piece of its own while alive.
class DeviceRecorder {
 public:
  DeviceRecorder() {
    prev_ = g_errorDeviceHook;
    current_ = this;
    g_errorDeviceHook = Hook;
  }
  ~DeviceRecorder() {
    g_errorDeviceHook = prev_;
    current_ = nullptr;
  }
  std::vector<std::string> pieces;
  std::string All() const {
    std::string s;
    for (const std::string& p : pieces) s += p;
    return s;
  }

 private:
  static void Hook(const char* text, uint32_t len) {
    if (current_) current_->pieces.emplace_back(text, len);
  }
  static inline DeviceRecorder* current_ = nullptr;
  ErrorDeviceHook prev_;
};

inline std::vector<std::string> WithErrModule(std::vector<std::string> more) {
  more.insert(more.begin(), kErrModule);
  return more;
}

// A program with the recording block installed (and more modules if given).
class ErrProgram : public xbtest::Program {
 public:
  explicit ErrProgram(std::vector<std::string> more = {}) : Program(WithErrModule(std::move(more))) {}
  // Starts, runs the INIT procedures and SETUP.
  bool Ready() {
    if (!assembled()) {
      ADD_FAILURE() << asmErrors;
      return false;
    }
    if (Start() != 0) return false;
    RunInits();
    Call("SETUP");
    return true;
  }
  void Answer(const Item& v) { Call("SETANS", {v}); }
  ErrView Err() { return View(Call("GETERR")); }
  int32_t Count() { return NumOf(Call("GETCOUNT")); }
  void SetNative(XbFunc fn) { Sym("TNATIVE")->func = fn; }
  Item Send(const Item& obj, const char* msg) { return Call("SEND0", {obj, SymItem(msg)}); }
  Item Send(const Item& obj, const char* msg, const Item& a) { return Call("SEND1", {obj, SymItem(msg), a}); }
  Item Send(const Item& obj, const char* msg, const Item& a, const Item& b) {
    return Call("SEND2", {obj, SymItem(msg), a, b});
  }
};

}  // namespace errtest
