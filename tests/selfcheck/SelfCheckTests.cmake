# The self-check of the running application, as CI runs it.
#
# quarn_selfcheck_index builds the fixture index once (a fixture-setup entry);
# the entries SelfCheck.* then run quarn-app in the self-check mode inside the
# desktop session, each on a fresh copy of that index (tests/QuarnApp/SelfCheck/
# SelfCheckRunTest.cpp). They run alone: the checks' short sleeps must not
# compete with the parallel suites on a small machine.

add_executable(quarn_selfcheck_index ${CMAKE_CURRENT_LIST_DIR}/SelfCheckIndex.cpp)
target_link_libraries(quarn_selfcheck_index PRIVATE quarn_test_support)

set(QUARN_SELFCHECK_DIR ${PROJECT_BINARY_DIR}/selfcheck)
add_test(NAME SelfCheck.Index COMMAND quarn_selfcheck_index ${QUARN_SELFCHECK_DIR})
set_tests_properties(SelfCheck.Index PROPERTIES FIXTURES_SETUP SelfCheckIndex TIMEOUT 900)

# The suites of quarn_tests_QuarnApp that run the application this way (and
# the application in use, and the picture runs of PictureTests.cmake); the
# offscreen and desktop entries leave them out.
set(QUARN_SELFCHECK_SUITES "SelfCheckRun.*:AppInUse.*:AppDamage.*:Pictures.*:Pictures/*")

function(quarn_selfcheck_entry name test)
  quarn_desktop_test(SelfCheck.${name} TIMEOUT 800 COMMAND quarn_tests_QuarnApp --gtest_filter=SelfCheckRun.${test})
  set_tests_properties(SelfCheck.${name} PROPERTIES RUN_SERIAL TRUE FIXTURES_REQUIRED SelfCheckIndex)
endfunction()

# The application in its default configuration, its watcher and caption loop
# on, while files in a watched folder change (AppInUseTest.cpp).
function(quarn_app_in_use_entry)
  quarn_desktop_test(quarn_tests_QuarnApp.InUse.Desktop TIMEOUT 900 COMMAND quarn_tests_QuarnApp
                     --gtest_filter=AppInUse.*)
  set_tests_properties(quarn_tests_QuarnApp.InUse.Desktop PROPERTIES RUN_SERIAL TRUE)
  # The same over damaged indexes (AppDamageTest.cpp).
  quarn_desktop_test(quarn_tests_QuarnApp.Damage.Desktop TIMEOUT 600 COMMAND quarn_tests_QuarnApp
                     --gtest_filter=AppDamage.*)
  set_tests_properties(quarn_tests_QuarnApp.Damage.Desktop PROPERTIES RUN_SERIAL TRUE)
endfunction()
