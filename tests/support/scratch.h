// The scratch folder of a test binary: every file a test makes goes in it.
// The binary's main (support/xbtest_main.cpp) makes it fresh under the
// build's temp folder, <build>/tmp/<binary name>, and runs the tests with it
// as the current folder, so tables, memos and indexes opened by a relative
// name land there. Second processes (ChildStart, death tests) enter the same
// folder without clearing it. The folder is removed when every test passed;
// after a failure it stays, and the binary prints where it is.
#pragma once
#include <string>

namespace xbtest {

// The folder of this test binary's executable, with a separator at the end.
std::string BinDir();
// <build>/tmp/<binary name> (absolute, native separators).
std::string ScratchFolder();
// Makes the scratch folder fresh (removing what an earlier run left) or,
// when fresh is false, only makes sure it exists; then enters it. False when
// it cannot be made or entered.
bool ScratchEnter(bool fresh);
// Leaves the scratch folder for `home` and removes it; false (and the folder
// kept) when something in it could not be removed.
bool ScratchRemove(const std::string& home);

}  // namespace xbtest
