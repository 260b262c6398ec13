// Files of the tests as bytes (see files.h).
#include "support/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace xbtest {

// Handles test files as raw bytes: both functions open them in binary mode, so line ends and the
// 0x1A end mark pass through untranslated. WriteDbf builds the whole table in one string, header
// first, then the field descriptors and the records, and writes it in a single call.
std::string FileBytes(const std::string& name, const std::string& missing) {
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return missing;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void WriteDbf(const std::string& file, const std::vector<DbfField>& fields,
              const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& deleted) {
  std::string out(32, '\0');
  // Starts at 1 for the deletion mark before each record's fields: fields of 5 and 10 bytes give
  // 16.
  uint32_t recLen = 1;
  for (const DbfField& f : fields) recLen += f.len;
  // Two fields give 32 + 64 + 2 = 98; the 2 are the bytes appended after the last descriptor.
  uint32_t headerLen = 32 + 32 * uint32_t(fields.size()) + 2;
  out[0] = 3;
  out[1] = 124;
  out[2] = 1;
  out[3] = 1;
  uint32_t n = uint32_t(rows.size());
  memcpy(&out[4], &n, 4);
  memcpy(&out[8], &headerLen, 2);
  memcpy(&out[10], &recLen, 2);
  for (const DbfField& f : fields) {
    std::string d(32, '\0');
    memcpy(&d[0], f.name, strlen(f.name));
    d[11] = f.type;
    d[16] = char(f.len);
    d[17] = char(f.dec);
    out += d;
  }
  out += '\x0D';
  out += '\0';
  for (size_t r = 0; r < rows.size(); ++r) {
    // Rows past the end of deleted count as live, so an empty vector marks none.
    out += (r < deleted.size() && deleted[r]) ? '*' : ' ';
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string v = rows[r][i];
      if (fields[i].type == 'N')
        v = std::string(fields[i].len - std::min<size_t>(v.size(), fields[i].len), ' ') + v;
      else
        v = (v + std::string(fields[i].len, ' ')).substr(0, fields[i].len);
      out += v;
    }
  }
  out += '\x1A';
  if (FILE* f = fopen(file.c_str(), "wb")) {
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
  }
}

}  // namespace xbtest
