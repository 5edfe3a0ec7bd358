# Every test binary runs under Wine in one rig kept inside the build tree: a prefix of
# its own, a virtual X display and one wineserver alive for the whole CTest run.
set(FROSTVANE_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)
set(FROSTVANE_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FROSTVANE_WINE_RUN} ${FROSTVANE_WINE_STATE})

add_test(NAME wine_rig_start COMMAND ${FROSTVANE_WINE_RUN} ${FROSTVANE_WINE_STATE} --start)
set_tests_properties(wine_rig_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
add_test(NAME wine_rig_stop COMMAND ${FROSTVANE_WINE_RUN} ${FROSTVANE_WINE_STATE} --stop)
set_tests_properties(wine_rig_stop PROPERTIES FIXTURES_CLEANUP wine)

# frostvane_add_test(<target> [ARGS ...] [REGISTRY])
# Adds one CTest entry that runs the test binary under the rig. REGISTRY marks a test
# that writes the prefix's shared registry (build number, class registration), so such
# tests never run at the same time as one another.
function(frostvane_add_test target)
    cmake_parse_arguments(arg "REGISTRY" "" "ARGS" ${ARGN})
    add_test(NAME ${target} COMMAND ${target} ${arg_ARGS})
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine)
    if(arg_REGISTRY)
        set_tests_properties(${target} PROPERTIES RESOURCE_LOCK wine_registry)
    endif()
endfunction()

# frostvane_add_dpi_test(<name> <target> DPI <dpi> [ARGS ...] [TIMEOUT <seconds>])
# Runs the test binary in a rig of its own whose prefix has that DPI (and a screen that grows
# with it), beside the first rig. Such tests hold that rig's registry, as REGISTRY tests hold
# the first's.
function(frostvane_add_dpi_test name target)
    cmake_parse_arguments(arg "" "DPI;TIMEOUT" "ARGS" ${ARGN})
    set(state ${CMAKE_BINARY_DIR}/wine-dpi${arg_DPI})
    if(NOT TEST wine_rig_start_dpi${arg_DPI})
        add_test(NAME wine_rig_start_dpi${arg_DPI}
                 COMMAND ${FROSTVANE_WINE_RUN} ${state} --start)
        add_test(NAME wine_rig_stop_dpi${arg_DPI} COMMAND ${FROSTVANE_WINE_RUN} ${state} --stop)
        set_tests_properties(wine_rig_start_dpi${arg_DPI} PROPERTIES
            FIXTURES_SETUP wine_dpi${arg_DPI} TIMEOUT 120
            ENVIRONMENT FROSTVANE_WINE_DPI=${arg_DPI})
        set_tests_properties(wine_rig_stop_dpi${arg_DPI} PROPERTIES
            FIXTURES_CLEANUP wine_dpi${arg_DPI} ENVIRONMENT FROSTVANE_WINE_DPI=${arg_DPI})
    endif()
    add_test(NAME ${name} COMMAND ${FROSTVANE_WINE_RUN} ${state} $<TARGET_FILE:${target}>
             ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES
        FIXTURES_REQUIRED wine_dpi${arg_DPI}
        RESOURCE_LOCK wine_registry_dpi${arg_DPI}
        ENVIRONMENT FROSTVANE_WINE_DPI=${arg_DPI})
    if(arg_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
endfunction()
