// The built-in pcode modules embedded in the assembler (tools/embed.cmake).
#pragma once
struct BuiltinModule {
  const char* file;
  const char* text;
};
extern const BuiltinModule g_builtinModules[];  // ends with {nullptr, nullptr}
