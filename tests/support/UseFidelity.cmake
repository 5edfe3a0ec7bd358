# frostvane_use_fidelity(<target>): links the Wine fidelity layer (tests/support) and puts
# wine_fidelity.dll beside the target's executable, where the loader finds it. Include this
# file from any folder, before or after tests/support is added.
function(frostvane_use_fidelity target)
    target_link_libraries(${target} PRIVATE wine_fidelity)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:wine_fidelity>
                $<TARGET_FILE_DIR:${target}>)
endfunction()
