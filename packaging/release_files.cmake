# Run by CPack after it has made a package, before it copies the package to the package
# directory and writes its SHA-256:
# - the zip is written again with Info-ZIP's zip: CPack's archive writer stores each file's
#   access and status-change times, which differ from one build to the next, whereas zip -X
#   stores only the modification time (the commit's, set by staged_times.cmake), in UTC;
# - the licence and the DLL's debug file are put beside the packages.
foreach(package ${CPACK_PACKAGE_FILES})
    if(NOT package MATCHES "\\.zip$")
        continue()
    endif()
    if(NOT CPACK_FROSTVANE_ZIP)
        message(FATAL_ERROR "zip (Info-ZIP) was not found: scripts/install-deps installs it")
    endif()
    file(REMOVE "${package}")
    foreach(component ${CPACK_COMPONENTS_ALL})
        set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
        file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
        list(SORT files)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CPACK_FROSTVANE_ZIP} -X -q
                                "${package}" ${files}
                        WORKING_DIRECTORY "${root}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "zip failed on ${package}: ${failed}")
        endif()
    endforeach()
endforeach()
file(COPY ${CPACK_FROSTVANE_BESIDE_PACKAGES} DESTINATION "${CPACK_PACKAGE_DIRECTORY}")
