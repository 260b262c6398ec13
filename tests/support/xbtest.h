// The in-process test harness: assembles pcode modules in memory, links them
// (with the built-in modules and the native functions) into a symbol region
// whose procedures are real callable stubs, and runs a run-time instance on
// it without ending the test process. Only one instance runs at a time.
//
// Fatal paths (internal errors, the fatal exit, Terminate) still end the
// process: test those with real programs (tests/programs) or death tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include "core/item.h"
#include "core/symbols.h"

namespace xbtest {

class Program;

// A bare run-time instance with no modules (only the natives and the built-in
// modules when builtins is true, INIT procedures not run): for calling
// instruction handlers and native routines directly on the stack.
class Runtime {
 public:
  explicit Runtime(bool builtins = false);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  std::string errors() const;  // error-device text written so far

 private:
  Program* program_ = nullptr;
};

// A program assembled from module texts (the first module's first procedure is
// the main procedure).
class Program {
 public:
  explicit Program(std::vector<std::string> modules, bool builtins = true);
  ~Program();  // stops the instance if it is running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool assembled() const { return asmErrors.empty(); }
  std::string asmErrors;           // file:line: message lines, empty on success

  uint16_t Start();                // start-up steps; 0 on success
  void RunInits();                 // the INIT procedures
  // Start/RunInits if needed, then the main procedure. The arguments are the
  // tokens of a command line after the program's name, split as start-up
  // splits it (write "\"a b\"" for one token with its quotes).
  void RunMain(std::vector<std::string> args = {});
  uint32_t Stop();                 // shutdown without ending the process; the exit code it would have
  DynSym* Sym(const char* name);   // SymbolFind
  // Calls a procedure or function by name with the given arguments (pushed as
  // they are) through DoCall, after Start and RunInits if they have not run;
  // returns a copy of the return item (a string, array or block stays
  // reachable until the instance stops).
  Item Call(const char* name, std::vector<Item> args = {});
  std::string errors() const;      // error-device text written so far (kept after Stop)
  // The symbol region as laid out (start marker .. end marker), and the
  // region index of each module's base record, in link order.
  ModSym* Region() const;
  uint32_t RegionCount() const;
  std::vector<uint32_t> ModuleBases() const;

 private:
  friend class Runtime;
  void Install();

  struct Image;
  Image* image_ = nullptr;
  bool started_ = false;
  bool initsRun_ = false;
};

// Items for arguments (strings are created in the running instance).
Item Int(int32_t v, uint16_t width = 10);
Item Dbl(double v, uint16_t width = 0, uint16_t decimals = 0);
Item Log(bool v);
Item Nil();
Item Str(const std::string& s);   // needs a running instance
// The text of a string item, or the display text of any other item (as
// OUTERR writes it: numbers in their width, logicals as .T. and .F., NIL).
std::string Text(const Item& it);
// An item's bytes as the program sees them, for comparing two runs: the
// header, then the value (a string's text, an array's elements in turn).
std::string ItemBytes(const Item& it);

}  // namespace xbtest
