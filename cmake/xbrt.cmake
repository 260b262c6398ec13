# Helpers shared by the run-time, the tools and the tests.

# The run-time itself is compiled without C++ exceptions and RTTI.
set(XBRT_RT_FLAGS -fno-exceptions -fno-rtti -fno-strict-aliasing)

# The native stack reserve of a Windows program (bytes): room for the deepest
# recursion that the evaluation stack allows, several times over. The Linux
# run-time asks for the same at start-up (it raises its soft stack limit).
set(XBRT_STACK_RESERVE 67108864)

# The link flags of a program's executable (not of a pcode DLL), given after
# the run-time library (src/CMakeLists.txt: xbrt_exe). A Linux program takes the GCC support libraries and
# the math library in statically and needs no shared library but the C
# library: the dynamic loader then finds, maps and relocates one object
# instead of four (libgcc_s, libm, libc, and libstdc++ when it is named).
# The C library stays shared, so that a program and the DLLs it opens share
# one C library as before. The sanitizer build keeps its own link. xbasm
# link reads the same flags from lib/xbrt-exe-flags.txt (below).
if(NOT XBRT_WINDOWS AND NOT XBRT_SANITIZE)
  set(XBRT_EXE_LINK_FLAGS -static-libgcc -static-libstdc++ -Wl,--push-state,-Bstatic,-lm,--pop-state -Wl,--as-needed)
else()
  set(XBRT_EXE_LINK_FLAGS)
endif()

# Where the pcode assembler comes from: the one built here, or (cross builds)
# the one of the Linux build given in XBASM_EXECUTABLE.
function(xb_assembler out)
  if(XBASM_EXECUTABLE)
    set(${out} ${XBASM_EXECUTABLE} PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:xbasm> PARENT_SCOPE)
  endif()
endfunction()

# xb_program(<target> MODULES <file.xpc>... [DLL] [OUTPUT_NAME <name>] [CONSOLE] [DIRECTORY <dir>])
# Assembles the modules (the built-in modules are appended by the assembler),
# and links them with the run-time into an executable, or a pcode DLL with the
# five exports.
function(xb_program target)
  cmake_parse_arguments(P "DLL;CONSOLE" "OUTPUT_NAME;DIRECTORY" "MODULES" ${ARGN})
  xb_assembler(asm)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_image.cpp)
  set(mods)
  foreach(m ${P_MODULES})
    get_filename_component(abs ${m} ABSOLUTE)
    list(APPEND mods ${abs})
  endforeach()
  set(kind exe)
  if(P_DLL)
    set(kind dll)
  endif()
  set(deps ${mods})
  if(NOT XBASM_EXECUTABLE)
    list(APPEND deps xbasm)
  endif()
  add_custom_command(OUTPUT ${gen}
    COMMAND ${asm} gen --kind ${kind} -o ${gen} ${mods}
    DEPENDS ${deps}
    COMMENT "Assembling ${target}"
    VERBATIM)
  if(P_DLL)
    add_library(${target} SHARED ${gen})
    target_link_libraries(${target} PRIVATE xbrt_dll)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
    if(XBRT_WINDOWS)
      target_link_options(${target} PRIVATE ${XBRT_DLL_DEF})
    else()
      target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${XBRT_DLL_VERSION_SCRIPT})
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  else()
    if(XBRT_WINDOWS AND NOT P_CONSOLE)
      add_executable(${target} WIN32 ${gen})
    else()
      add_executable(${target} ${gen})
    endif()
    target_link_libraries(${target} PRIVATE xbrt_exe)
    if(XBRT_WINDOWS)
      target_link_options(${target} PRIVATE -Wl,--stack,${XBRT_STACK_RESERVE})
    endif()
  endif()
  target_compile_options(${target} PRIVATE ${XBRT_RT_FLAGS})
  if(P_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
  if(P_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${P_DIRECTORY} LIBRARY_OUTPUT_DIRECTORY ${P_DIRECTORY})
  endif()
endfunction()

# Where the source compiler comes from: the one built here, or (cross builds)
# the one beside the Linux build's assembler.
function(xb_compiler out)
  if(XBASM_EXECUTABLE)
    get_filename_component(dir ${XBASM_EXECUTABLE} DIRECTORY)
    set(${out} ${dir}/xbc PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:xbc> PARENT_SCOPE)
  endif()
endfunction()

# xb_prg_program(<target> SOURCES <file.prg>... [MODULES <file.xpc>...] [INCLUDES <dir>...]
#                [DEFINES NAME[=VALUE]...] [DLL] [OUTPUT_NAME <name>] [CONSOLE] [DIRECTORY <dir>])
# Compiles the sources into modules (in <binary dir>/<target>_prg/, one .xpc
# each, kept for reading), then builds them, after the given pcode modules,
# as xb_program() does.
function(xb_prg_program target)
  cmake_parse_arguments(P "DLL;CONSOLE" "OUTPUT_NAME;DIRECTORY" "SOURCES;MODULES;INCLUDES;DEFINES" ${ARGN})
  xb_compiler(xbc)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_prg)
  file(MAKE_DIRECTORY ${outdir})
  set(opts)
  foreach(i ${P_INCLUDES})
    get_filename_component(abs ${i} ABSOLUTE)
    list(APPEND opts -I ${abs})
  endforeach()
  foreach(d ${P_DEFINES})
    list(APPEND opts -D ${d})
  endforeach()
  set(mods)
  foreach(s ${P_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    get_filename_component(base ${s} NAME_WE)
    set(xpc ${outdir}/${base}.xpc)
    set(deps ${abs})
    if(NOT XBASM_EXECUTABLE)
      list(APPEND deps xbc)
    endif()
    add_custom_command(OUTPUT ${xpc}
      COMMAND ${xbc} ${opts} -M ${xpc}.d -o ${xpc} ${abs}
      DEPENDS ${deps}
      DEPFILE ${xpc}.d
      COMMENT "Compiling ${s}"
      VERBATIM)
    list(APPEND mods ${xpc})
  endforeach()
  foreach(m ${P_MODULES})
    get_filename_component(abs ${m} ABSOLUTE)
    list(APPEND mods ${abs})
  endforeach()
  set(flags)
  if(P_DLL)
    list(APPEND flags DLL)
  endif()
  if(P_CONSOLE)
    list(APPEND flags CONSOLE)
  endif()
  if(P_OUTPUT_NAME)
    list(APPEND flags OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
  if(P_DIRECTORY)
    list(APPEND flags DIRECTORY ${P_DIRECTORY})
  endif()
  xb_program(${target} MODULES ${mods} ${flags})
endfunction()

# The compile and link flags that a program linked with this build's run-time
# needs as well (the sanitizers), beside the run-time library: `xbasm link`
# reads them from the folder of the run-time it links with (--runtime DIR).
if(XBRT_SANITIZE)
  set(XBRT_PROGRAM_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=undefined")
else()
  set(XBRT_PROGRAM_FLAGS "")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/lib/xbrt-flags.txt "${XBRT_PROGRAM_FLAGS}\n")
# And the link flags of a program's executable (XBRT_EXE_LINK_FLAGS).
list(JOIN XBRT_EXE_LINK_FLAGS " " exe_flags)
file(WRITE ${CMAKE_BINARY_DIR}/lib/xbrt-exe-flags.txt "${exe_flags}\n")
