# cmake -D STAGE=... -D FOLDER=... -D ZIP=... -D SETUP=... -D VERSION=... -D NSI=... -D EXTRA=...
#       -D STRIP=... -P make-window-package.cmake
# FOLDER becomes STAGE's files plus EXTRA and the licences Qt's LGPL asks to ship; ZIP holds it;
# SETUP installs it. Both are made again only when FOLDER's content changed. EXTRA's files are
# separated by "|", as a list would fall apart on the way here.
string(REPLACE "|" ";" EXTRA "${EXTRA}")
file(REMOVE_RECURSE "${FOLDER}.new")
file(COPY "${STAGE}/" DESTINATION "${FOLDER}.new")
file(COPY ${EXTRA} DESTINATION "${FOLDER}.new")
file(COPY /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3 DESTINATION "${FOLDER}.new/licenses")
file(RENAME "${FOLDER}.new/licenses/LGPL-3" "${FOLDER}.new/licenses/LGPL-3.txt")
file(RENAME "${FOLDER}.new/licenses/GPL-3" "${FOLDER}.new/licenses/GPL-3.txt")
get_filename_component(tool "${FOLDER}.new/vantrel16ctl.exe" ABSOLUTE)
execute_process(COMMAND "${STRIP}" "${tool}" COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files RELATIVE "${FOLDER}.new" "${FOLDER}.new/*")
list(SORT files)
set(manifest "")
set(bytes 0)
foreach(file IN LISTS files)
    file(SHA256 "${FOLDER}.new/${file}" hash)
    file(SIZE "${FOLDER}.new/${file}" size)
    math(EXPR bytes "${bytes} + ${size}")
    string(APPEND manifest "${hash}  ${file}\n")
endforeach()
file(READ "${NSI}" script)
string(SHA256 script_hash "${script}")
string(APPEND manifest "${script_hash}  (setup script)\n")
if(EXISTS "${FOLDER}/.manifest" AND EXISTS "${ZIP}" AND EXISTS "${SETUP}")
    file(READ "${FOLDER}/.manifest" previous)
    if(previous STREQUAL manifest)
        file(REMOVE_RECURSE "${FOLDER}.new")
        return()
    endif()
endif()
file(REMOVE_RECURSE "${FOLDER}")
file(RENAME "${FOLDER}.new" "${FOLDER}")

get_filename_component(parent "${FOLDER}" DIRECTORY)
get_filename_component(name "${FOLDER}" NAME)
file(REMOVE "${ZIP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip "${name}"
                WORKING_DIRECTORY "${parent}" COMMAND_ERROR_IS_FATAL ANY)

# What the uninstaller removes: the installed files, then their folders, deepest first.
set(removals "")
set(folders "")
foreach(file IN LISTS files)
    string(REPLACE "/" "\\" windows_file "${file}")
    string(APPEND removals "Delete \"$INSTDIR\\${windows_file}\"\n")
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    string(APPEND removals "RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()
file(WRITE "${parent}/vantrel16-uninstall-files.nsh" "${removals}")

math(EXPR kilobytes "(${bytes} + 1023) / 1024")
execute_process(COMMAND makensis -V2 -NOCD "-DVERSION=${VERSION}" "-DSTAGE=${FOLDER}" "-DOUTFILE=${SETUP}"
                        "-DICON=${FOLDER}/vantrel16.ico" "-DFILES=${parent}/vantrel16-uninstall-files.nsh"
                        "-DSIZE_KB=${kilobytes}" "${NSI}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${SETUP}" "${FOLDER}/.manifest")
    message(FATAL_ERROR "makensis failed")
endif()
# Written last: an interrupted run leaves no manifest and is redone.
file(WRITE "${FOLDER}/.manifest" "${manifest}")
