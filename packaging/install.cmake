# What `cmake --install` puts where, and the Debian package that CPack makes of it (make package).

# Manual pages, compressed as Debian keeps them; the compression is reproducible (-n: no name, no time).
set(man_pages "")
foreach(page tidesetp.1 tidewrdn.1)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page})
    list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()

# Who the package names as its maintainer, as Debian's own tools take it: DEBFULLNAME
# and DEBEMAIL, which may hold "Name <address>" by itself. The project has no mail
# address of its own, so without them the package names its developers and no
# address, and says why in its lintian overrides.
set(maintainer_name "$ENV{DEBFULLNAME}")
set(maintainer_address "$ENV{DEBEMAIL}")
if(maintainer_address MATCHES "^(.*[^ ]) *<([^<>]*)>$")
    if(maintainer_name STREQUAL "")
        set(maintainer_name "${CMAKE_MATCH_1}")
    endif()
    set(maintainer_address "${CMAKE_MATCH_2}")
endif()
if(NOT maintainer_name STREQUAL "" AND maintainer_address MATCHES "^[^ <>@]+@[^ <>@]+$")
    set(TIDEWARDEN_MAINTAINER "${maintainer_name} <${maintainer_address}>")
    set(TIDEWARDEN_CHANGELOG_MAINTAINER "${TIDEWARDEN_MAINTAINER}")
else()
    set(TIDEWARDEN_MAINTAINER "The Tidewarden developers")
    # The changelog's trailer has its address part in any case, empty here, so that it parses.
    set(TIDEWARDEN_CHANGELOG_MAINTAINER "${TIDEWARDEN_MAINTAINER} <>")
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME tidewarden)
endif()
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)

# The changelog and the operator's guide, compressed as Debian keeps them.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/README.md.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/README.md > ${CMAKE_BINARY_DIR}/doc/README.md.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
add_custom_target(compressed_docs ALL
    DEPENDS ${man_pages} ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz ${CMAKE_BINARY_DIR}/doc/README.md.gz)

install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz ${CMAKE_BINARY_DIR}/doc/README.md.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidewarden)
set(CPACK_PACKAGE_VENDOR "The Tidewarden developers")
set(CPACK_PACKAGE_CONTACT "${TIDEWARDEN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the timed event of every node of a PCBoard 14.5 BBS")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Operators of a multi-node PCBoard 14.5 bulletin-board system keep one
pcboard.dat per node, six of whose lines hold the node's timed event.
Tidewarden sets them on every node, or on chosen nodes, from one dialogue,
so that nobody edits each node's file by hand.
.
It is two 80x25 colour text-mode programs, as they were on DOS: tidesetp asks
for the node layout and selection, and tidewrdn asks the event questions and
rewrites each node's file. DOS drive letters map to host folders, such as the
folder an emulator mounts as C:, and the node folders may lie on a share.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip-comments.cmake)
# Folders as Debian wants them whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
