// The paths that end the process, run as death tests: the default error
// handler's message and exit code, the recovery failure, an error inside the
// error block, no error block, an invalid opcode (internal error). The child
// writes every error-device piece to a file that the parent reads. Also the
// default handler's answers that let the program go on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "errors/err_helpers.h"
#include "errors/errors.h"
#include "support/xbtest.h"
#include "vm/vm.h"

using namespace errtest;

namespace {

const char* kFatal = R"(
module FATAL
sym MAIN
sym REPORT
sym ERRORBLOCK native
sym NETERR native
sym TRUEBLOCK
sym BADBLOCK
sym NOBLOCK
sym BADOP
sym OSERR
sym ZERODIV
sym TNATIVE
sym DEEP
sym DEEPN
sym TNEST

proc MAIN
  LINE 5
  PUSHSYMNIL REPORT
  DO 0
  ENDPROC
end

proc REPORT
  LINE 12
  PUSHSTR "a"
  PUSHINT 1
  PLUS
  POP
  ENDPROC
end

proc TRUEBLOCK
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    TRUE
    ENDBLOCK
  }
  DO 1
  LINE 7
  ONE
  JUMPFALSE done
done:
  ENDPROC
end

proc BADBLOCK
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSTR "x"
    ONE
    PLUS
    ENDBLOCK
  }
  DO 1
  LINE 4
  NIL
  ONE
  MINUS
  ENDPROC
end

proc NOBLOCK
  PUSHSYMNIL ERRORBLOCK
  PUSHINT 5
  DO 1
  LINE 9
  PUSHSTR "a"
  PUSHINT 1
  PLUS
  ENDPROC
end

proc BADOP
  LINE 3
  bytes 208
  ENDPROC
end

proc OSERR
  LINE 8
  PUSHSYMNIL TNATIVE
  FUNCTION 0
  POPRETVAL
  ENDPROC
end

; 1 / 0 and 5 % 0 give 0 under the default handler.
proc ZERODIV
  ONE
  ZERO
  DIV
  PUSHINT 5
  ZERO
  MOD
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

proc DEEP
  PUSHSYMNIL DEEPN PUSHINT 2000 DO 1
  ENDPROC
end

proc DEEPN
  locals n
  FRAME 1 0
  LINE 2
  PUSHLOCAL n ZERO JUMPNEINT deeper
  ENDPROC
deeper:
  PUSHSYMNIL TNEST PUSHLOCAL n ONE MINUS DO 1
  ENDPROC
end
)";

std::string PiecesPath(const char* test) { return std::string("fatal_") + test + ".txt"; }

FILE* s_out = nullptr;
void FileHook(const char* text, uint32_t len) {
  if (!s_out) return;
  fwrite(text, 1, len, s_out);
  fputc('\x01', s_out);
  fflush(s_out);
}

ErrorInfo s_info;
uint16_t s_status;
uintptr_t s_nativeRoom = 0;  // non-zero: the native stack the child may use
void RaiseInfoNative() { s_status = ErrorRaiseInfo(&s_info); }
// DEEPN(n) called from native code: every level nests an execution loop on
// the native stack (pcode calling pcode directly runs in the caller's loop).
void NestNative() {
  int32_t n = ParamLong(1);
  PushSymbol(SymbolFind("DEEPN"));
  PushNil();
  PushLong(n);
  DoCall(1);
}

// In the child: starts the program with the default error block, sends every
// error-device piece to the file, and calls the procedure.
[[noreturn]] void RunToDeath(const char* test, const char* proc) {
  xbtest::Program p({kFatal});
  if (!p.assembled() || p.Start() != 0) std::exit(99);
  p.RunInits();
  p.Sym("TNATIVE")->func = RaiseInfoNative;
  p.Sym("TNEST")->func = NestNative;
  s_out = fopen(PiecesPath(test).c_str(), "wb");
  g_errorDeviceHook = FileHook;
  if (s_nativeRoom) g_nativeFloor = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - s_nativeRoom;
  p.Call(proc);
  std::exit(98);  // the procedure was meant to end the process
}

std::vector<std::string> ReadPieces(const char* test) {
  std::ifstream f(PiecesPath(test), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  std::remove(PiecesPath(test).c_str());
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\x01') {
      out.push_back(all.substr(at, i - at));
      at = i + 1;
    }
  // The memory manager's leak report at the end of the shutdown is not the
  // error system's text: a stop from inside nested calls leaves values on
  // the evaluation stack. It may only come last.
  if (!out.empty() && out.back().rfind("Bytes sin liberar: ", 0) == 0) out.pop_back();
  return out;
}

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalTest, DefaultHandlerWritesTheMessageAndEndsWithLevelOne) {
  EXPECT_EXIT(RunToDeath("deferror", "MAIN"), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> want = {
      "Error BASE/1081  Error de argumento: +\r\n"
      "\r\n- Llamado desde REPORT(12)  "
      "\r\n- Llamado desde MAIN(5)  "};
  EXPECT_EQ(ReadPieces("deferror"), want);
}

TEST_F(FatalTest, DefaultHandlerShowsTheFileAndTheOperatingSystemCode) {
  s_info = ErrorInfo{};
  s_info.severity = 2;
  s_info.genCode = EG_OPEN;
  s_info.osCode = 2;
  s_info.flags = EF_CANDEFAULT;
  s_info.subCode = 1001;
  s_info.subsystem = "DBF";
  s_info.operation = "DBUSEAREA";
  s_info.filename = "x.dbf";
  EXPECT_EXIT(RunToDeath("oscode", "OSERR"), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> want = {
      "Error DBF/1001  Error de apertura: x.dbf (DOS Error 2) \r\n"
      "\r\n- Llamado desde TNATIVE(0)  "
      "\r\n- Llamado desde OSERR(8)  "};
  EXPECT_EQ(ReadPieces("oscode"), want);
}

TEST_F(FatalTest, WarningWithoutFileNamesTheOperation) {
  s_info = ErrorInfo{};
  s_info.severity = 1;
  s_info.genCode = EG_CORRUPTION;
  s_info.subCode = 7;
  s_info.subsystem = "DBFNTX";
  s_info.operation = "ORDCREATE";
  EXPECT_EXIT(RunToDeath("warning", "OSERR"), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> want = {
      "Warning DBFNTX/7  Se detect\xF3 corrupci\xF3n: ORDCREATE\r\n"
      "\r\n- Llamado desde TNATIVE(0)  "
      "\r\n- Llamado desde OSERR(8)  "};
  EXPECT_EQ(ReadPieces("warning"), want);
}

TEST_F(FatalTest, TrueForAnErrorThatCannotRetryIsARecoveryFailure) {
  EXPECT_EXIT(RunToDeath("recovery", "TRUEBLOCK"), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> want = {"\r\n", "Fallo en la recuperaci\xF3n de un error", ", ", "TRUEBLOCK", " (", "7",
                                   ")"};
  EXPECT_EQ(ReadPieces("recovery"), want);
}

TEST_F(FatalTest, AnErrorInsideTheErrorBlockEndsSilently) {
  EXPECT_EXIT(RunToDeath("inblock", "BADBLOCK"), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(ReadPieces("inblock").empty());
}

TEST_F(FatalTest, NoErrorBlock) {
  EXPECT_EXIT(RunToDeath("noblock", "NOBLOCK"), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> want = {"\r\nNo ERRORBLOCK() for error at: ", "NOBLOCK", " (", "9", ")"};
  EXPECT_EQ(ReadPieces("noblock"), want);
}

TEST_F(FatalTest, InvalidOpcodeIsInternalError999) {
  EXPECT_EXIT(RunToDeath("badop", "BADOP"), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> want = {"_0ERR() D0", "\r\n", "BADOP", " (", "3", ")", "  ", "Error no recuperable",
                                   " ", "999", ": ", "Error interno", "\r\n"};
  EXPECT_EQ(ReadPieces("badop"), want);
}

// A native stack that runs out before the evaluation stack: 2000 nested calls
// (each through a native, so each nests a loop) that the evaluation stack
// holds easily, in 64 KB of native stack; the execution loop that would start
// below the floor ends the program as the evaluation stack's limit does.
TEST_F(FatalTest, NativeStackFloorIsInternalError667) {
  s_nativeRoom = 64 << 10;
  EXPECT_EXIT(RunToDeath("native", "DEEP"), ::testing::ExitedWithCode(1), "");
  s_nativeRoom = 0;
  std::vector<std::string> want = {"\r\n", "DEEPN", " (", "0", ")", "  ", "Error no recuperable", " ", "667", ": ",
                                   "Fallo en la pila de evaluaci\xF3n", "\r\n"};
  EXPECT_EQ(ReadPieces("native"), want);
}

// ---- the default handler's quiet answers ------------------------------------------------

TEST(DefaultHandler, ZeroDivisionGivesZero) {
  xbtest::Program p({kFatal});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r = p.Call("ZERODIV");
  ASSERT_EQ(r.type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&r), 2u);
  for (uint32_t i = 1; i <= 2; ++i) {
    Item v;
    ArrayGetItem(&r, i, IM_ANY, &v);
    EXPECT_TRUE(v.type & IM_NUMERIC) << i;
    EXPECT_EQ(NumOf(v), 0) << i;
  }
  EXPECT_EQ(p.errors(), "");
}

TEST(DefaultHandler, SharingViolationAndAppendLockTakeTheDefaultAndSetNetErr) {
  struct Case {
    uint16_t genCode;
    uint16_t osCode;
  };
  for (Case c : {Case{EG_OPEN, 32}, Case{EG_APPENDLOCK, 0}, Case{EG_APPENDLOCK, 5}}) {
    SCOPED_TRACE(c.genCode);
    xbtest::Program p({kFatal});
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    ASSERT_EQ(p.Start(), 0);
    p.RunInits();
    p.Sym("TNATIVE")->func = RaiseInfoNative;
  p.Sym("TNEST")->func = NestNative;
    s_info = ErrorInfo{};
    s_info.severity = 2;
    s_info.genCode = c.genCode;
    s_info.osCode = c.osCode;
    s_info.flags = EF_CANDEFAULT;
    s_info.subsystem = "DBF";
    s_status = 0xAAAA;
    Item r = p.Call("OSERR");
    EXPECT_EQ(s_status, 0);
    EXPECT_EQ(r.type, IT_LOGICAL);
    EXPECT_FALSE(r.i);
    Item ne = p.Call("NETERR");
    EXPECT_TRUE(ne.type == IT_LOGICAL && ne.i);
    EXPECT_EQ(p.errors(), "");
  }
}

}  // namespace
