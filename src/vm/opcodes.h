// Opcode numbers as constants: OP_PLUS, OP_FRAME, ...
#pragma once
#include <cstdint>

enum Opcode : uint8_t {
#define OP(num, name, kind) OP_##name = num,
#include "vm/opcodes.def"
#undef OP
};
