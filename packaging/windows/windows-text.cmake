# cmake -D IN=FILE -D OUT=FILE [-D MAN=ON] -P windows-text.cmake: a text file as Windows shows it
# best, plain ASCII with CR LF line ends; with MAN, IN is a manual page, rendered without the
# overstrikes a terminal would turn into bold.
if(MAN)
    # The window's page has Russian words: UTF-8 for it (Notepad reads that), ASCII for the rest.
    if(UTF8)
        set(device -k -Tutf8)
    else()
        set(device -Tascii)
    endif()
    execute_process(COMMAND groff -t -man ${device} -P-cbou -rLL=78n "${IN}"
                    OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "groff could not render ${IN}: ${warnings}")
    endif()
else()
    file(READ "${IN}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
