# Translated guest programs: a guest PS-X EXE translated by tools/mips2c into C (the functions unit and the game
# dispatch unit, which registers the program's table with the dispatcher before main).
#
#   mips2c_translate_guest(<stem> EXE <file.exe> OUTPUT_DIR <dir> [DEPENDS <target>...] [PREFIX <c-name>])
# writes <dir>/<stem>_full.c and <dir>/<stem>_dispatch.c and sets <stem>_SOURCES in the caller to both.
#
#   add_translated_guest(<target> EXE <file.exe> [DEPENDS <target>...] [PREFIX <c-name>] [OUTPUT_DIR <dir>]
#                        [CODE <library>])
# builds the executable <OUTPUT_DIR>/<target>: the headless runner (psx_run's own sources, definitions and
# libraries) with the program's translated code linked in, the shape a game build takes. Run it like psx_run, with
# the same EXE. CODE names a library that already holds the program's translation (the demo disc's, which the
# product links), so it is translated and compiled once. Generated files are build outputs; nobody edits them.
#   translated_c_options(<var>)
# sets <var> to the compile options of mips2c's output, the BIOS's translation included.
function(translated_c_options var)
  # Labels and locals the generator emits for every block are not all used by every function. Guest registers are C
  # locals saved to the record as a row on the rare runtime calls: the straight-line vectorizer would pack them into
  # vector registers and unpack them on every hot path. GCC's code hoisting would move the saves' arithmetic (the
  # store count, the clock) from the many rare exits of a loop into the loop itself.
  set(options -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable ${VEXLAN_GENERATED_SANITIZE_OPTIONS})
  if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
    list(APPEND options -fno-tree-slp-vectorize -fno-code-hoisting)
  elseif(CMAKE_C_COMPILER_ID MATCHES "Clang")
    list(APPEND options -fno-slp-vectorize)
  endif()
  # Each function starts on a 256-byte boundary, so that where a hot loop falls against the host's fetch windows
  # depends on its own function's code alone, not on how much code the functions before it grew or shrank.
  list(APPEND options -falign-functions=256)
  set(${var} "${options}" PARENT_SCOPE)
endfunction()

function(mips2c_translate_guest stem)
  cmake_parse_arguments(T "" "EXE;PREFIX;OUTPUT_DIR" "DEPENDS" ${ARGN})
  if(NOT T_EXE OR NOT T_OUTPUT_DIR)
    message(FATAL_ERROR "mips2c_translate_guest(${stem}): EXE and OUTPUT_DIR are required")
  endif()
  if(NOT T_PREFIX)
    set(T_PREFIX game)
  endif()
  set(full ${T_OUTPUT_DIR}/${stem}_full.c)
  set(dispatch ${T_OUTPUT_DIR}/${stem}_dispatch.c)
  add_custom_command(OUTPUT ${full} ${dispatch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${T_OUTPUT_DIR}
    COMMAND mips2c --exe ${T_EXE} --prefix ${T_PREFIX} -o ${full} --dispatch-out ${dispatch}
    DEPENDS ${T_EXE} mips2c ${T_DEPENDS}
    COMMENT "mips2c ${stem}" VERBATIM)
  translated_c_options(options)
  set_source_files_properties(${full} ${dispatch} PROPERTIES COMPILE_OPTIONS "${options}")
  set(${stem}_SOURCES ${full} ${dispatch} PARENT_SCOPE)
endfunction()

function(add_translated_guest target)
  cmake_parse_arguments(T "" "EXE;PREFIX;OUTPUT_DIR;CODE" "DEPENDS" ${ARGN})
  if(NOT T_OUTPUT_DIR)
    set(T_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(prefix_arg)
  if(T_PREFIX)
    set(prefix_arg PREFIX ${T_PREFIX})
  endif()
  set(${target}_SOURCES)
  if(NOT T_CODE)
    mips2c_translate_guest(${target} EXE ${T_EXE} OUTPUT_DIR ${T_OUTPUT_DIR} DEPENDS ${T_DEPENDS} ${prefix_arg})
  endif()
  # The runner's own objects (psx_run_main, compiled once for psx_run) and its libraries.
  get_target_property(runner_libraries psx_run LINK_LIBRARIES)
  add_executable(${target} $<TARGET_OBJECTS:psx_run_main> ${${target}_SOURCES})
  if(VEXLAN_SANITIZE)
    # Some forty of these carry the whole sanitized machine, which psx_run and the test binaries carry with its line
    # tables already: symbol names are enough to read a report, and the test tree is gigabytes smaller.
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
  if(T_CODE)
    # Linked whole: nothing references the translated functions but the table its dispatch unit registers.
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${T_CODE}>")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIR})
  target_link_libraries(${target} PRIVATE ${runner_libraries})
  add_dependencies(${target} openbios_image)
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
endfunction()
