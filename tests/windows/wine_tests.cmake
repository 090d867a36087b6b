# The Windows build's tests, run under wine in a prefix of the build's own, all on the X display
# that the prefix's set-up starts (wine_prefix.sh). Included by tests/CMakeLists.txt in a Windows
# build.
set(KESTRUNE_PEER_HOST "" CACHE FILEPATH
    "kestrune_peer_host of a Linux build: starts the sshd and the agent that Windows tests log in to")
set(_wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
set(_windows_tests_dir ${CMAKE_CURRENT_LIST_DIR})

# Tests that log in to the sshd, or use the PostgreSQL server, of the Linux side, which
# kestrune_peer_host hands over.
set(_handed_peer_tests gui_test_ssh_connect_flow integration_test_terminal_zoom windows_test_ssh_logins
    windows_test_shared_list_wine)

add_test(NAME windows_wine_prefix
  COMMAND bash ${_windows_tests_dir}/wine_prefix.sh start ${_wine_prefix})
add_test(NAME windows_wine_prefix_end
  COMMAND bash ${_windows_tests_dir}/wine_prefix.sh stop ${_wine_prefix})
set_tests_properties(windows_wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)
set_tests_properties(windows_wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine_prefix)

# A QtTest program under wine, labelled like its folder.
function(kestrune_add_wine_test target label)
  set(command bash ${_windows_tests_dir}/wine_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:${target}>)
  if(target IN_LIST _handed_peer_tests)
    if(KESTRUNE_PEER_HOST)
      set(command ${KESTRUNE_PEER_HOST} ${command})
    else()
      set(command bash -c "echo 'skipped: no sshd to log in to, see KESTRUNE_PEER_HOST' && exit 77")
    endif()
  endif()
  add_test(NAME ${target} COMMAND ${command})
  set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 300 SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;WINEPREFIX=${_wine_prefix}")
endfunction()

# The packaged program as a user unzips and starts it.
add_test(NAME windows_package
  COMMAND bash ${_windows_tests_dir}/package_check.sh
          ${CMAKE_BINARY_DIR}/package/TolvaneKestrune-${PROJECT_VERSION}-win64.zip
          ${CMAKE_CURRENT_BINARY_DIR}/package-check)
set_tests_properties(windows_package PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine_prefix ENVIRONMENT "WINEPREFIX=${_wine_prefix}")
