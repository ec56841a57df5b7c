# The picture runs (tests/QuarnApp/SelfCheck/PicturesRunTest.cpp): quarn-app
# of this build draws every first-run step and settings tab, and the search
# panel's states on the fixture index, into build/test/screenshots/, inside
# the desktop session. The images are for people to look at after each run.
#
#   scripts/setup.sh test -R '^Pictures\.'

function(quarn_picture_entry name filter)
  quarn_desktop_test(Pictures.${name} TIMEOUT 420 COMMAND quarn_tests_QuarnApp --gtest_filter=${filter})
  set_tests_properties(Pictures.${name} PROPERTIES FIXTURES_REQUIRED SelfCheckIndex)
endfunction()

quarn_picture_entry(Screenshots Pictures.EveryFirstRunStepAndSettingsTabIsDrawn)
foreach(state results code empty no_match empty_index)
  quarn_picture_entry(Panel.${state} Pictures/PicturesPanel.IsRenderedWithItsFrame/${state})
endforeach()
quarn_picture_entry(ShowcaseScreen Pictures.TheShowcaseStaysOnScreenWithoutARender)
