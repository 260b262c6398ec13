// Arrays and codeblocks in the virtual machine: the array instructions, the
// block instructions, and detached locals (a block's view of its creator's
// locals once the creator has returned). Layer: vm (calls core/).
//
// Detached locals: BLOCKLOCALS turns the sharing frame's symbol item into an
// array item (bookkeeping bytes 2-5 and 12-15 untouched) on an array with one
// element per local. While the creator runs, blocks read and write its frame;
// when it returns the call sequence copies the locals into the array and sets
// GH_CREATOR_RETURNED in its header, after which every block of that call
// uses the array.
#pragma once
#include <cstdint>

#include "core/item.h"

// The creator frame of a block whose creator has returned. Converts to the
// owner index 0xFFFF (an address outside the evaluation stack); records that
// hold it also carry BF_CREATOR_GONE.
inline Item* const kFrameGone = nullptr;

// Call sequence step 8: frame's symbol item is an array of detached locals:
// mark the creator returned and copy locals 1..length into it (references
// followed).
void VmDetachLocals(Item* frame);
// True when the creator of the block has returned (record already marked, or
// its detached-locals array says so); marks the record for good.
bool VmBlockCreatorGone(BlockRecord* rec);

// Owner frame index of a block record (0xFFFF once its creator is gone).
uint32_t VmBlockOwnerIndex(const BlockRecord* rec);
