# Run by CPack after it has made a package: beside the installer it writes the winget
# manifest of this version, with the installer's SHA-256.
foreach(package ${CPACK_PACKAGE_FILES})
    if(NOT package MATCHES "-setup\\.exe$")
        continue()
    endif()
    file(SHA256 "${package}" FROSTVANE_INSTALLER_SHA256)
    string(TOUPPER "${FROSTVANE_INSTALLER_SHA256}" FROSTVANE_INSTALLER_SHA256)
    get_filename_component(installer_name "${package}" NAME)
    set(FROSTVANE_VERSION "${CPACK_PACKAGE_VERSION}")
    if(CPACK_FROSTVANE_RELEASE_URL)
        set(FROSTVANE_INSTALLER_URL "${CPACK_FROSTVANE_RELEASE_URL}/${installer_name}")
    else()
        set(FROSTVANE_INSTALLER_URL "${installer_name}")
        message(STATUS "winget manifest: InstallerUrl is the bare file name; configure with "
                       "-DFROSTVANE_RELEASE_URL=<https address of the release files> to fill it")
    endif()
    set(out "${CPACK_PACKAGE_DIRECTORY}/winget/${FROSTVANE_VERSION}")
    file(REMOVE_RECURSE "${out}")
    foreach(template Frostvane.Frostvane.yaml Frostvane.Frostvane.installer.yaml
                     Frostvane.Frostvane.locale.en-US.yaml)
        configure_file("${CPACK_FROSTVANE_SOURCE_DIR}/winget/${template}.in" "${out}/${template}"
                       @ONLY)
    endforeach()
    message(STATUS "winget manifest: ${out}")
endforeach()
