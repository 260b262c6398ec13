// Declarations of the native run-time functions listed in core/natives.def.
#pragma once
#define NATIVE(fn, name) void fn();
#include "core/natives.def"
#undef NATIVE

struct NativeEntry {
  const char* name;
  void (*fn)();
};
// All natives, in the order of natives.def; terminated by {nullptr, nullptr}.
extern const NativeEntry g_natives[];
