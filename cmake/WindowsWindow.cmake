# The window for Windows, from the Windows build of the core and vantrel16ctl: Qt's base module
# cross-built once per machine (cmake/build-qt-windows.sh keeps it in a cache outside the build
# folder), then the window's own build against it. That one is a project of its own, as Qt's
# toolchain file has to be the toolchain of the whole configure; it is this source tree again,
# configured as the Windows window part. The zip and the setup program bring both together
# (packaging/windows).
include(ExternalProject)

set(build_qt "${PROJECT_SOURCE_DIR}/cmake/build-qt-windows.sh")
execute_process(COMMAND bash "${build_qt}" --prefix OUTPUT_VARIABLE VANTREL_QT_WINDOWS
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Qt for Windows: ${VANTREL_QT_WINDOWS}")

# Runs on every build; with Qt in the cache it returns at once.
add_custom_target(vantrel_qt_windows
    COMMAND bash "${build_qt}"
    COMMENT "Qt for Windows (built once per machine, about 15-30 minutes on two cores)"
    USES_TERMINAL
    VERBATIM)

set(VANTREL_WINDOW_BINARY_DIR "${PROJECT_BINARY_DIR}/window")
set(VANTREL_WINDOW_STAGE_DIR "${PROJECT_BINARY_DIR}/window-stage")
set(launchers)
foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LAUNCHER)
        list(APPEND launchers "-DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER}")
    endif()
endforeach()

# CTest declares it further down; the window's build takes it from here, so it must be set now.
option(BUILD_TESTING "Build the testing tree." ON)

ExternalProject_Add(vantrel16_window
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${VANTREL_WINDOW_BINARY_DIR}"
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${VANTREL_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake"
        "-DQT_CHAINLOAD_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64-qt.cmake"
        "-DCMAKE_CROSSCOMPILING_EMULATOR=${PROJECT_SOURCE_DIR}/cmake/wine-run.sh"
        "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
        "-DBUILD_TESTING=${BUILD_TESTING}"
        "-DVANTREL_WARNINGS_AS_ERRORS=${VANTREL_WARNINGS_AS_ERRORS}"
        "-DVANTREL_HIDAPI_VERSION=${VANTREL_HIDAPI_VERSION}"
        "-DVANTREL_HIDAPI_SOURCE_DIR=${VANTREL_HIDAPI_SOURCE_DIR}"
        "-DCMAKE_INSTALL_PREFIX=${VANTREL_WINDOW_STAGE_DIR}"
        ${launchers}
    # Our sources change between builds; the window's build itself knows what is out of date.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} --install "${VANTREL_WINDOW_BINARY_DIR}" --strip
    DEPENDS vantrel_qt_windows
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)

# The window's tests are part of this build's: ctest here runs them in the window's build folder.
# Until that folder exists (Qt still building, say) a test that fails says so, rather than
# fewer tests passing.
file(WRITE "${PROJECT_BINARY_DIR}/window-tests.cmake" "
if(EXISTS \"${VANTREL_WINDOW_BINARY_DIR}/CTestTestfile.cmake\")
    subdirs(\"${VANTREL_WINDOW_BINARY_DIR}\")
else()
    add_test(window_built \"${CMAKE_COMMAND}\" -E false)
endif()
")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${PROJECT_BINARY_DIR}/window-tests.cmake")
