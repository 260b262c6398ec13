// Writes a table and an NTX index with Debian's libxbase64 (an independent
// DBF/NTX library), for the test that opens them here: xb64writer DIR COUNT
// writes DIR/x64.dbf with COUNT records (NAME "K" + a number, AMOUNT the
// record number) and DIR/x64.ntx on NAME, keys added as records are appended.
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string dir = argv[1];
  int count = atoi(argv[2]);
  xbXBase x;
  xbDbf d(&x);
  xbSchema schema[] = {{"NAME", XB_CHAR_FLD, 10, 0}, {"AMOUNT", XB_NUMERIC_FLD, 8, 0}, {"", 0, 0, 0}};
  std::string dbf = dir + "/x64.dbf", ntx = dir + "/x64.ntx";
  if (d.CreateDatabase(dbf.c_str(), schema, XB_OVERLAY) != XB_NO_ERROR) return 3;
  xbNtx index(&d);
  if (index.CreateIndex(ntx.c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 4;
  for (int i = 1; i <= count; ++i) {
    // Keys in a scattered order, all distinct.
    char name[16], amount[16];
    snprintf(name, sizeof name, "K%05d", (i * 7919) % 100000);
    snprintf(amount, sizeof amount, "%d", i);
    d.BlankRecord();
    d.PutField("NAME", name);
    d.PutField("AMOUNT", amount);
    if (d.AppendRecord() != XB_NO_ERROR) return 5;
  }
  d.CloseDatabase();
  return 0;
}
