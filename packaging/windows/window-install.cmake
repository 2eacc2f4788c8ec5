# vantrel16.exe in one folder with what it loads: Qt's DLLs (kept as DLLs, so that a user can
# replace them), the Windows platform plugin and style, and the C++ runtime's DLLs that Qt's own
# import. Everything else it needs comes with Windows.
install(TARGETS vantrel16 RUNTIME DESTINATION .)
install(FILES "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/Qt6Core.dll"
              "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/Qt6Gui.dll"
              "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/Qt6Widgets.dll"
        DESTINATION .)
install(FILES "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms/qwindows.dll" DESTINATION platforms)
install(FILES "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/styles/qwindowsvistastyle.dll" DESTINATION styles)

# Where the compiler keeps its runtime DLLs; the tests find them there too.
set(VANTREL_MINGW_RUNTIME_DLLS)
set(VANTREL_MINGW_RUNTIME_DIRS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    list(APPEND VANTREL_MINGW_RUNTIME_DLLS "${path}")
    get_filename_component(dir "${path}" DIRECTORY)
    list(APPEND VANTREL_MINGW_RUNTIME_DIRS "${dir}")
endforeach()
list(REMOVE_DUPLICATES VANTREL_MINGW_RUNTIME_DIRS)
set(VANTREL_MINGW_RUNTIME_DIRS "${VANTREL_MINGW_RUNTIME_DIRS}" CACHE INTERNAL "")
install(FILES ${VANTREL_MINGW_RUNTIME_DLLS} DESTINATION .)
install(FILES "${VANTREL_ICO}" DESTINATION .)
