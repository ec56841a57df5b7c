# The desktop integration runner and the fake desktop services it starts.
#
# quarn_desktop_test(NAME [TRAY] [TIMEOUT SECONDS] [FAKE 'KIND ARGS...']... COMMAND PROGRAM [ARGS...])
#   registers with CTest a run of PROGRAM (a target or a path) inside a private
#   desktop session (desktop-run.sh): its own D-Bus session bus and X server,
#   with TRAY the tray host, and each FAKE started before the program. The run
#   ends after TIMEOUT seconds (default 300).
#
# Tests that start fakes themselves use tests/desktop/DesktopSession.hpp; the
# environment given here tells them where the fakes' program is.

file(GLOB desktop_fake_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fakes/*.cpp)
add_executable(quarn_desktop_fake ${desktop_fake_sources})
set_target_properties(quarn_desktop_fake PROPERTIES AUTOMOC ON)
quarn_unity_batches(quarn_desktop_fake)
# The fakes speak the portal's shortcut structure through the product's own
# header-only declaration of it.
target_include_directories(quarn_desktop_fake PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quarn_desktop_fake PRIVATE Qt6::DBus)

set(QUARN_DESKTOP_RUNNER ${CMAKE_CURRENT_LIST_DIR}/desktop-run.sh)

# The tests' side of the session (DesktopSession.cpp) asks the X server
# whether a tray host runs.
pkg_check_modules(Xcb REQUIRED IMPORTED_TARGET xcb)

function(quarn_desktop_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TRAY" "TIMEOUT" "FAKE;COMMAND")
  if(NOT arg_COMMAND)
    message(FATAL_ERROR "quarn_desktop_test(${name}): no COMMAND")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(runner_arguments --timeout ${arg_TIMEOUT})
  if(arg_TRAY)
    list(APPEND runner_arguments --tray)
  endif()
  foreach(fake IN LISTS arg_FAKE)
    list(APPEND runner_arguments --fake "${fake}")
  endforeach()
  list(POP_FRONT arg_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND ${QUARN_DESKTOP_RUNNER} ${runner_arguments} -- ${program} ${arg_COMMAND})
  # CTest's own limit lies beyond the runner's, so that the runner always gets
  # to stop its X server and bus.
  math(EXPR ctest_limit "${arg_TIMEOUT} + 60")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ctest_limit}
    ENVIRONMENT "QUARN_DESKTOP_FAKE=$<TARGET_FILE:quarn_desktop_fake>;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# In the Qt test programs, the suites whose names begin with "Desktop" need the
# desktop session: they run together under the runner, the rest offscreen.
set(QUARN_DESKTOP_SUITES "Desktop*:*/Desktop*")
