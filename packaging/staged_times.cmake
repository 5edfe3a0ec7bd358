# Run by CPack once it has staged the files of a package: every staged file and folder takes
# the commit's time, which the zip and the installer store with each file. The installer's
# pictures, which it unpacks as files at its start (with their times), are staged beside its
# files for that.
if(CPACK_GENERATOR STREQUAL "NSIS")
    file(COPY "${CPACK_FROSTVANE_ART_DIR}/frostvane.ico" "${CPACK_FROSTVANE_ART_DIR}/header.bmp"
              "${CPACK_FROSTVANE_ART_DIR}/wizard.bmp" DESTINATION "${CPACK_TEMPORARY_DIRECTORY}/art")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
if(staged)
    execute_process(COMMAND touch -h -d "@${CPACK_FROSTVANE_SOURCE_DATE_EPOCH}" ${staged}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "The staged files' times could not be set: ${failed}")
    endif()
endif()
