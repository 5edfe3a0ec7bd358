# Writes the winget manifest of a Frostvane installer, its version, installer and
# default-locale files (ManifestVersion 1.10.0), into <OUT>/<VERSION>/:
#     cmake -DINSTALLER=<setup.exe> -DVERSION=<version> -DRELEASE_URL=<https address>
#           -DPROJECT_URL=<https address> -DTEMPLATES=<packaging/winget> -DOUT=<dir>
#           -P winget_manifest.cmake
# The installer is published as RELEASE_URL/<its file name>, the licence beside it as
# RELEASE_URL/LICENSE.txt. The winget_manifest target runs it with the configured addresses.
foreach(name RELEASE_URL PROJECT_URL)
    if("${${name}}" STREQUAL "")
        message(FATAL_ERROR "winget manifest: no ${name} was given: configure with "
                            "-DFROSTVANE_${name}=https://<address> (see docs/release.md)")
    endif()
    if(NOT "${${name}}" MATCHES "^https://[^ /]+(/[^ ]*)?$")
        message(FATAL_ERROR "winget manifest: ${name} '${${name}}' is not an https address")
    endif()
endforeach()
foreach(name VERSION TEMPLATES OUT)
    if("${${name}}" STREQUAL "")
        message(FATAL_ERROR "winget manifest: no ${name} was given")
    endif()
endforeach()
if(NOT EXISTS "${INSTALLER}")
    message(FATAL_ERROR "winget manifest: no installer at ${INSTALLER}: build the package "
                        "target first")
endif()

string(REGEX REPLACE "/+$" "" release "${RELEASE_URL}")
get_filename_component(installer_name "${INSTALLER}" NAME)
file(SHA256 "${INSTALLER}" FROSTVANE_INSTALLER_SHA256)
string(TOUPPER "${FROSTVANE_INSTALLER_SHA256}" FROSTVANE_INSTALLER_SHA256)
set(FROSTVANE_VERSION "${VERSION}")
set(FROSTVANE_INSTALLER_URL "${release}/${installer_name}")
set(FROSTVANE_LICENSE_URL "${release}/LICENSE.txt")
set(FROSTVANE_PROJECT_URL "${PROJECT_URL}")

set(out "${OUT}/${VERSION}")
file(REMOVE_RECURSE "${out}")
foreach(manifest Frostvane.Frostvane.yaml Frostvane.Frostvane.installer.yaml
                 Frostvane.Frostvane.locale.en-US.yaml)
    configure_file("${TEMPLATES}/${manifest}.in" "${out}/${manifest}" @ONLY)
endforeach()
message(STATUS "winget manifest: ${out}")
