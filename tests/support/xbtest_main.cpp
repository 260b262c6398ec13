// The main of every unit-test binary: GoogleTest's, run inside the binary's
// scratch folder (support/scratch.h). A second process of the binary (a
// child of ChildStart, which sets XBTEST_CHILD, or a death test re-run by
// GoogleTest) works in its parent's folder and neither clears nor removes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include "support/scratch.h"

int main(int argc, char** argv) {
  // A child of ChildStart runs in the folder it was started in (its parent's
  // current one, maybe a test's own folder inside the scratch folder); a
  // death test re-run by GoogleTest starts in the folder ctest gave, so it
  // enters the scratch folder, as it is.
  bool child = getenv("XBTEST_CHILD") != nullptr, deathTest = false;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) deathTest = true;
  testing::InitGoogleTest(&argc, argv);
  if (child) return RUN_ALL_TESTS();
  std::string home = std::filesystem::current_path().string();
  if (!xbtest::ScratchEnter(!deathTest)) {
    fprintf(stderr, "xbtest: cannot make the scratch folder %s\n", xbtest::ScratchFolder().c_str());
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  if (deathTest) return rc;
  if (rc != 0) {
    printf("xbtest: the files of this run are kept in %s\n", xbtest::ScratchFolder().c_str());
  } else if (!xbtest::ScratchRemove(home)) {
    printf("xbtest: the scratch folder %s could not be removed (a file still open?)\n",
           xbtest::ScratchFolder().c_str());
    rc = 1;
  }
  return rc;
}
