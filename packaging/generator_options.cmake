# Read by CPack once per generator: the installer takes the files it installs, the zip
# those and the scripts that register the DLL from wherever it was unzipped.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_COMPONENTS_ALL release)
    # The installer's files lie directly in its component's folder.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
else()
    set(CPACK_COMPONENTS_ALL release scripts)
endif()
