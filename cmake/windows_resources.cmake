# Gives a Windows program its version resource and its manifest, and strips it.
function(tidewarden_windows_program target description)
    if(NOT WIN32)
        return()
    endif()
    set(PROGRAM ${target})
    set(DESCRIPTION "${description}")
    set(MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    # The debug sections and the build's paths are of no use to an operator.
    target_link_options(${target} PRIVATE -s)
endfunction()
