# The window's tests in its Windows build, under Wine: Qt Test programs on the offscreen platform,
# and the program itself under an X server. Wine finds Qt's DLLs and the C++ runtime's where they
# were built (WINEPATH), and Qt its plugins beside Qt6Core.dll.
# A cache entry: the Qt Test programs are added from other folders, which see no variable of this
# one's.
set(VANTREL_WINE_DLL_DIRS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" ${VANTREL_MINGW_RUNTIME_DIRS}
    CACHE INTERNAL "")

function(vantrel_add_wine_qtest name)
    add_test(NAME ${name}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/qtest_wine.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                     ${CMAKE_OBJDUMP} $<TARGET_FILE:${name}> ${VANTREL_WINE_DLL_DIRS})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

add_test(NAME window_wine
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_wine.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:vantrel16> ${CMAKE_CURRENT_BINARY_DIR}/shots ${VANTREL_WINE_DLL_DIRS})
set_tests_properties(window_wine PROPERTIES TIMEOUT 600 LABELS x11)

# The window against the uhid board in the kernel test's VM (the outer build's wine_hid_vm runs it
# there): built here, run only there.
add_executable(window_board_check ${CMAKE_CURRENT_LIST_DIR}/window_board_check.cpp)
target_link_libraries(window_board_check PRIVATE vantrel_warnings vantrel_ui vantrel_hid)
