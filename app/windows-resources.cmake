# vantrel16.exe for Windows: a windowed program (no console of its own) carrying the program's
# icon, made here from the SVG one, and its version for Explorer's file properties.
set_target_properties(vantrel16 PROPERTIES WIN32_EXECUTABLE ON)
target_sources(vantrel16 PRIVATE parent_console_windows.cpp)

set(VANTREL_ICO "${CMAKE_CURRENT_BINARY_DIR}/vantrel16.ico" CACHE INTERNAL "The program's icon for Windows")
set(icon_pngs)
foreach(size 16 24 32 48 64 256)
    set(png "${CMAKE_CURRENT_BINARY_DIR}/icon/vantrel16-${size}.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/icon"
        COMMAND rsvg-convert -w ${size} -h ${size} -o "${png}" "${PROJECT_SOURCE_DIR}/packaging/vantrel16.svg"
        DEPENDS "${PROJECT_SOURCE_DIR}/packaging/vantrel16.svg"
        VERBATIM)
    list(APPEND icon_pngs "${png}")
endforeach()
# The large size goes in as PNG (-r), as Windows Vista and later read it.
set(large "${CMAKE_CURRENT_BINARY_DIR}/icon/vantrel16-256.png")
list(REMOVE_ITEM icon_pngs "${large}")
add_custom_command(OUTPUT "${VANTREL_ICO}"
    COMMAND icotool -c -o "${VANTREL_ICO}" ${icon_pngs} -r "${large}"
    DEPENDS ${icon_pngs} "${large}"
    VERBATIM)
add_custom_target(vantrel16_icon DEPENDS "${VANTREL_ICO}")

string(REPLACE "." "," VANTREL_VERSION_COMMAS "${PROJECT_VERSION}.0")
configure_file(vantrel16.rc.in vantrel16.rc @ONLY)
target_sources(vantrel16 PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/vantrel16.rc")
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/vantrel16.rc" PROPERTIES OBJECT_DEPENDS "${VANTREL_ICO}")
add_dependencies(vantrel16 vantrel16_icon)
