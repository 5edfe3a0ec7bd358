# FROSTVANE_SOURCE_DATE_EPOCH: the time stamp the release files carry (the DLL's PE header,
# the files in the zip and the installer), so that one commit builds to the same bytes
# wherever and whenever it is built. SOURCE_DATE_EPOCH from the environment when given,
# else the commit time of the checkout; a new commit configures again.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(FROSTVANE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    find_package(Git QUIET)
    set(FROSTVANE_SOURCE_DATE_EPOCH "")
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE failed ERROR_QUIET)
        if(NOT failed AND top STREQUAL CMAKE_SOURCE_DIR)
            execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                            OUTPUT_VARIABLE FROSTVANE_SOURCE_DATE_EPOCH
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            # HEAD's log grows with every commit, checkout and reset.
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                                    --git-path logs/HEAD
                            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                            OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(head_log AND EXISTS "${head_log}")
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
            endif()
        endif()
    endif()
    if(NOT FROSTVANE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        string(TIMESTAMP FROSTVANE_SOURCE_DATE_EPOCH "%s" UTC)
        message(WARNING "Not a git checkout and no SOURCE_DATE_EPOCH: the release files carry "
                        "the time of this configure run, and no two builds are alike")
    endif()
endif()
if(NOT FROSTVANE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: "
                        "'${FROSTVANE_SOURCE_DATE_EPOCH}'")
endif()
