// How the test DLLs export the functions of the pcode-DLL protocol: stdcall
// on Windows (the names decorated as _Name@N, see the .def files), plain and
// visible on Linux.
#pragma once

#if defined(_WIN32)
#define EXPORT_CALL __stdcall
#define EXPORT_API
#else
#define EXPORT_CALL
#define EXPORT_API __attribute__((visibility("default")))
#endif
