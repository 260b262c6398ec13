// The error system: the error descriptor, the raise entry points, the error
// launch (error object + error block), internal errors, the service-point
// event list and the error device. Layer: errors (calls core/, vm/, classes/).
//
// Every raise entry point returns a 16-bit status: 0 carry on, 1 retry the
// failing operation, 0xFFFF unwind (the error block left by a non-local exit,
// or the raise was suppressed).
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/item.h"

struct DynSym;

enum : uint16_t { EF_CANRETRY = 1, EF_CANSUBSTITUTE = 2, EF_CANDEFAULT = 4 };

struct ErrorInfo {
  uint16_t severity;        // 0 always 2 when the run-time raises
  uint16_t genCode;         // 2
  uint16_t osCode;          // 4
  uint16_t flags;           // 6
  uint16_t tries;           // 8
  uint16_t subCode;         // 10
  const char* subsystem;    // 12
  const char* description;  // 16 null: the description of genCode
  const char* operation;    // 20
  const char* filename;     // 24
};
static_assert(sizeof(ErrorInfo) == 28);
static_assert(offsetof(ErrorInfo, subsystem) == 12 && offsetof(ErrorInfo, filename) == 24);

// Generic codes used by the run-time.
enum : uint16_t {
  EG_ARG = 1, EG_BOUND = 2, EG_STROVERFLOW = 3, EG_NUMOVERFLOW = 4, EG_ZERODIV = 5,
  EG_NUMERR = 6, EG_SYNTAX = 7, EG_COMPLEXITY = 8, EG_MEM = 11, EG_NOFUNC = 12,
  EG_NOMETHOD = 13, EG_NOVAR = 14, EG_NOALIAS = 15, EG_NOVARMETHOD = 16,
  EG_BADALIAS = 17, EG_DUPALIAS = 18, EG_CREATE = 20, EG_OPEN = 21, EG_CLOSE = 22,
  EG_READ = 23, EG_WRITE = 24, EG_PRINT = 25, EG_UNSUPPORTED = 30, EG_LIMIT = 31,
  EG_CORRUPTION = 32, EG_DATATYPE = 33, EG_DATAWIDTH = 34, EG_NOTABLE = 35,
  EG_NOORDER = 36, EG_SHARED = 37, EG_UNLOCKED = 38, EG_READONLY = 39,
  EG_APPENDLOCK = 40, EG_LOCK = 41,
};

const char* ErrorDescription(uint32_t code);
// The operation-name table of the error status words (index 1..60).
const char* ErrorOperationName(uint32_t index);

uint16_t ErrorLaunch(const ErrorInfo* info, const Item* args, uint16_t argCount);
uint16_t ErrorRaiseOperands(ErrorInfo* info, uint16_t count);
uint16_t ErrorRaiseInfo(ErrorInfo* info);
uint16_t ErrorRaise(uint16_t genCode, const char* subsystem, uint16_t subCode, uint16_t flags);
uint16_t ErrorRaiseArg(const char* subsystem, uint16_t subCode, uint16_t flags);
uint16_t ErrorRaiseNoArea(const char* subsystem, uint16_t subCode);
uint16_t ErrorRaiseNoVar(DynSym* sym, uint16_t tries);
uint16_t ErrorRaiseNoAlias(DynSym* alias);
void ErrorRaiseNoFunction();  // installed as the function of a symbol without code
void ErrorRaiseNoMethod();    // the no-method routine (runs in the SEND frame)

// Raise an instruction's error status word (decoded into the VM's static
// ErrorInfo): 0 go on (substituted), 1 retry, 0xFFFF unwind.
uint16_t ErrorRaiseStatus(uint16_t status);

[[noreturn]] void InternalError(uint32_t code);
// Writes "_0ERR() %lX" with the opcode and ends with internal error 999.
[[noreturn]] void InvalidOpcode(uint32_t opcode);
// The location message of a text: text, PROCNAME(0), " (", line, ")".
void ErrorLocation(const char* text);
// The fatal exit: shutdown without EXIT procedures, exit code 1.
[[noreturn]] void FatalExit();

// The error device: the one write routine of all error text.
void ErrorDeviceWrite(const char* text, uint32_t len);
void ErrorDeviceWriteZ(const char* text);
void ErrorDeviceSetWindowMode(bool on);
void ErrorDeviceReset();  // next write truncates the log again (new run)

// Service-point event list.
struct EventEntry;
using EventHandler = void (*)(EventEntry* entry);
struct EventEntry {
  EventHandler handler;
  uint32_t mask;
};
constexpr uint32_t EV_SERVICE = 0x2000;
constexpr uint32_t EV_START = 0x510B;
constexpr uint32_t EV_STOP = 0x510C;
uint16_t EventRegister(EventHandler handler, uint32_t mask);
// Changes with every registration and at the shutdown of the list (the
// loop head uses it to know that the list is still the one it settled on).
extern uint32_t g_eventGeneration;
uint16_t EventNotify(uint32_t mask);
void EventShutdown();

// The error system's start-up (registers its event handler) and shutdown.
int ErrorSystemStart();
void ErrorSystemStop();

// The installed error block's cell (none: null) and the in-error-block flag.
extern Item* g_errorBlock;
extern uint8_t g_inErrorBlock;
extern bool g_netErr;

// Test hook of the error device: when set, every write goes to it alone (no
// log file, no message box, no console).
using ErrorDeviceHook = void (*)(const char* text, uint32_t len);
extern ErrorDeviceHook g_errorDeviceHook;

// The class ERROR (errors/errorclass.cpp): built on the first error object.
// Returns its handle; ErrorClassReset forgets it (the class table was freed).
uint16_t ErrorClassHandle();
void ErrorClassReset();
// Element numbers of an error object.
enum : uint32_t {
  EO_IMAGE = 1, EO_ARGS = 2, EO_SUBSYSTEM = 3, EO_DESCRIPTION = 4, EO_OPERATION = 5,
  EO_FILENAME = 6, EO_CARGO = 7, EO_COUNT = 7,
};
