// Files of the tests as bytes, through the C library (not the run-time's
// platform layer under test): reading a whole file, and writing a dBase III
// table byte by byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xbtest {

// The whole content of a file; `missing` when it cannot be opened.
std::string FileBytes(const std::string& name, const std::string& missing = "");

// A field of a table written by WriteDbf: name, letter, length, decimals.
struct DbfField {
  const char* name;
  char type;
  uint8_t len, dec;
};

// Writes a dBase III table (version 3, no memo) with these records, each a
// text per field: numbers right-aligned, the rest padded or cut to the
// field's length; deleted[i] marks record i + 1 deleted.
void WriteDbf(const std::string& file, const std::vector<DbfField>& fields,
              const std::vector<std::vector<std::string>>& rows = {}, const std::vector<bool>& deleted = {});

}  // namespace xbtest
