# Run by CPack once the package's files are staged, after they were stripped:
# the .comment section (the compiler's name and version) is of no use to anyone.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(program ${programs})
    execute_process(COMMAND objcopy --remove-section=.comment "${program}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objcopy could not take .comment out of ${program}")
    endif()
endforeach()
