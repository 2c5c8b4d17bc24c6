# The test suite as CTest runs it (`ctest -j2` in the build directory; tools/test builds and
# runs it): every doctest case of the i386 unit programs as a test of its own, and each
# directory of end-to-end tests as one pytest run. The top directory enables testing.
find_package(doctest REQUIRED)
include(doctest)
# The system's Python, which has Debian's pytest (python3-pytest), whatever other Python
# comes first on the PATH.
find_program(PYTEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# The unit programs are i386 programs: natively where this machine runs them, else under
# qemu-i386 (tools/run decides, with the build's own probe).
set(I386_RUNNER env I386_PROBE=${CMAKE_BINARY_DIR}/i386probe ${CMAKE_SOURCE_DIR}/tools/run)

# Registers each test case of a doctest program, listed by running it after each build.
function(add_doctest_program target)
  add_dependencies(${target} i386probe)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${I386_RUNNER})
  doctest_discover_tests(${target} TEST_PREFIX "${target}: " WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# One directory of tests/ run by pytest against this build's programs, or with PROGRAMS against
# the x86-64 programs of that build directory ("pytest64: tests/DIR"); the guests, probes and
# helper programs are this build's either way. RUN_SERIAL: nothing else runs meanwhile (tests
# that measure what a busy machine does to the sound). EMULATED: the x86-64 programs run the
# game's code on the emulated guest CPU even where the native switch would ("pytest64
# emulated: tests/DIR").
function(add_pytest_directory dir)
  cmake_parse_arguments(P "RUN_SERIAL;EMULATED" "PROGRAMS" "" ${ARGN})
  set(name "pytest: tests/${dir}")
  set(environment PLATFORM_BUILD=${CMAKE_BINARY_DIR})
  if(P_PROGRAMS)
    set(name "pytest64: tests/${dir}")
    list(APPEND environment PLATFORM_PROGRAMS=${P_PROGRAMS})
  endif()
  if(P_EMULATED)
    set(name "pytest64 emulated: tests/${dir}")
    list(APPEND environment VANTOR_GUEST_CPU=emulated)
  endif()
  add_test(NAME "${name}"
    COMMAND ${PYTEST_PYTHON} -m pytest -ra -q -p no:cacheprovider --durations=5 tests/${dir}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 3600)
  if(P_RUN_SERIAL)
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
