# hidapi for Windows: hidapi's own Windows backend, built as a static library from Debian's
# source package of the hidapi release that the Linux build uses (the one libhidapi-dev on this
# machine comes from). The source is fetched into the build folder on the first configure and
# kept there.
execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" libhidapi-dev
                OUTPUT_VARIABLE installed_version RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR installed_version STREQUAL "")
    message(FATAL_ERROR "The Windows build takes hidapi's version from libhidapi-dev, which is not installed")
endif()
set(VANTREL_HIDAPI_VERSION "${installed_version}" CACHE STRING "Debian version of the hidapi source package to build for Windows")
# The window's build for Windows takes the one its parent build fetched.
if(NOT VANTREL_HIDAPI_SOURCE_DIR)
    set(VANTREL_HIDAPI_SOURCE_DIR "${PROJECT_BINARY_DIR}/_deps/hidapi-${VANTREL_HIDAPI_VERSION}")
endif()

execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh" hidapi "${VANTREL_HIDAPI_VERSION}"
                        "${VANTREL_HIDAPI_SOURCE_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not fetch hidapi ${VANTREL_HIDAPI_VERSION}'s source (see above)")
endif()

# So that it starts and finds devices under Wine too: the patch says why.
set(patch "${CMAKE_CURRENT_LIST_DIR}/hidapi-cfgmgr32-fallbacks.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}" "${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh")
set(patched "${PROJECT_BINARY_DIR}/_deps/hid.c")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/_deps")  # the window's build has the source elsewhere
execute_process(COMMAND patch --silent --force --reject-file=- -o "${patched}.new"
                        "${VANTREL_HIDAPI_SOURCE_DIR}/windows/hid.c"
                        "${patch}"
                RESULT_VARIABLE status)
if(status EQUAL 0)
    configure_file("${patched}.new" "${patched}" COPYONLY)  # an unchanged copy is not rebuilt
    file(REMOVE "${patched}.new")
else()
    # A later hidapi may not need it; Wine's checks tell whether it starts.
    message(WARNING "cmake/hidapi-cfgmgr32-fallbacks.patch does not fit hidapi ${VANTREL_HIDAPI_VERSION}; "
                    "building it as it comes")
    set(patched "${VANTREL_HIDAPI_SOURCE_DIR}/windows/hid.c")
endif()

enable_language(C)
add_library(vantrel_hidapi STATIC "${patched}")
# <hidapi/hidapi.h> for us, "hidapi.h" for hidapi's own files; system includes keep its
# headers out of our warnings.
target_include_directories(vantrel_hidapi SYSTEM PUBLIC
    "${VANTREL_HIDAPI_SOURCE_DIR}" "${VANTREL_HIDAPI_SOURCE_DIR}/hidapi" "${VANTREL_HIDAPI_SOURCE_DIR}/windows")
set_target_properties(vantrel_hidapi PROPERTIES C_STANDARD 11)
target_link_libraries(vantrel_hidapi PUBLIC setupapi)
