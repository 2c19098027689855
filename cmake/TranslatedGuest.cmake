# Translated guest programs: a guest PS-X EXE translated by tools/mips2c into C, compiled natively and linked with
# the runtime, the built-in BIOS and the headless runner's main (tools/psx_run.cpp): the shape a game build takes.
# The generated dispatch unit registers the program's table with the dispatcher, so its code runs natively.
#
#   add_translated_guest(<target> EXE <file.exe> [DEPENDS <target>...] [PREFIX <c-name>] [OUTPUT_DIR <dir>])
# produces the executable <OUTPUT_DIR>/<target> (run it like psx_run, with the same EXE) and the generated units
# <target>_full.c and <target>_dispatch.c beside it. Generated files are build outputs; nobody edits them.
function(add_translated_guest target)
  cmake_parse_arguments(T "" "EXE;PREFIX;OUTPUT_DIR" "DEPENDS" ${ARGN})
  if(NOT T_EXE)
    message(FATAL_ERROR "add_translated_guest(${target}): EXE is required")
  endif()
  if(NOT T_PREFIX)
    set(T_PREFIX game)
  endif()
  if(NOT T_OUTPUT_DIR)
    set(T_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(full ${T_OUTPUT_DIR}/${target}_full.c)
  set(dispatch ${T_OUTPUT_DIR}/${target}_dispatch.c)
  add_custom_command(OUTPUT ${full} ${dispatch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${T_OUTPUT_DIR}
    COMMAND mips2c --exe ${T_EXE} --prefix ${T_PREFIX} -o ${full} --dispatch-out ${dispatch}
    DEPENDS ${T_EXE} mips2c ${T_DEPENDS}
    COMMENT "mips2c ${target}" VERBATIM)
  # The runner's sources, definitions and libraries, so the executable stays the runner plus the program's code.
  get_target_property(runner_sources psx_run SOURCES)
  get_target_property(runner_definitions psx_run COMPILE_DEFINITIONS)
  get_target_property(runner_libraries psx_run LINK_LIBRARIES)
  add_executable(${target} ${runner_sources} ${full} ${dispatch})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIR})
  # Labels and locals the generator emits for every block are not all used by every function.
  set_source_files_properties(${full} ${dispatch} PROPERTIES
    COMPILE_OPTIONS "-Wno-unused-label;-Wno-unused-variable;-Wno-unused-but-set-variable")
  target_compile_definitions(${target} PRIVATE ${runner_definitions})
  target_link_libraries(${target} PRIVATE ${runner_libraries})
  add_dependencies(${target} openbios_image)
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
endfunction()
