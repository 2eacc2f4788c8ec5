# The window with vantrel16ctl for Windows users: one folder (the window's build installs the
# program and its DLLs into it, this build adds the tool and the texts), as a zip, and the setup
# program that installs that folder.
set(VANTREL_WINDOW_PACKAGE "vantrel16-${PROJECT_VERSION}-windows-x64")
# A cache entry, as the setup program's test (tests/windows) needs to know where it is.
set(VANTREL_WINDOW_SETUP "${PROJECT_BINARY_DIR}/vantrel16-${PROJECT_VERSION}-setup.exe" CACHE INTERNAL "")
set(window_texts "${CMAKE_CURRENT_BINARY_DIR}/window-texts")
configure_file(../man/vantrel16.1 window-texts/vantrel16.1 @ONLY)
configure_file(README-window.txt window-texts/README.txt.in @ONLY)
add_custom_command(OUTPUT "${window_texts}/vantrel16.txt" "${window_texts}/README.txt"
    COMMAND ${CMAKE_COMMAND} -D MAN=ON -D UTF8=ON -D "IN=${window_texts}/vantrel16.1" -D "OUT=${window_texts}/vantrel16.txt"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/windows-text.cmake"
    COMMAND ${CMAKE_COMMAND} -D "IN=${window_texts}/README.txt.in" -D "OUT=${window_texts}/README.txt"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/windows-text.cmake"
    DEPENDS "${window_texts}/vantrel16.1" "${window_texts}/README.txt.in" windows-text.cmake
    VERBATIM)

# Runs on every build, as the window's build does; it remakes the zip and the setup program only
# when a file that goes in them changed.
add_custom_target(vantrel16_window_package ALL
    COMMAND ${CMAKE_COMMAND}
            -D "STAGE=${VANTREL_WINDOW_STAGE_DIR}"
            -D "FOLDER=${PROJECT_BINARY_DIR}/${VANTREL_WINDOW_PACKAGE}"
            -D "ZIP=${PROJECT_BINARY_DIR}/${VANTREL_WINDOW_PACKAGE}.zip"
            -D "SETUP=${VANTREL_WINDOW_SETUP}"
            -D "VERSION=${PROJECT_VERSION}"
            -D "NSI=${CMAKE_CURRENT_SOURCE_DIR}/vantrel16.nsi"
            -D "EXTRA=$<TARGET_FILE:vantrel16ctl>|${man_text}|${window_texts}/vantrel16.txt|${window_texts}/README.txt"
            -D "STRIP=${CMAKE_STRIP}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/make-window-package.cmake"
    DEPENDS "${window_texts}/vantrel16.txt" "${window_texts}/README.txt" "${man_text}"
    BYPRODUCTS "${PROJECT_BINARY_DIR}/${VANTREL_WINDOW_PACKAGE}.zip" "${VANTREL_WINDOW_SETUP}"
    COMMENT "The window's zip and setup program"
    VERBATIM)
add_dependencies(vantrel16_window_package vantrel16_window vantrel16ctl)
