# Install rules and the Debian package, both from this build:
#   cmake --install BUILD [--prefix P]   bin/quillrest, libexec/quillrest/quillrest-door and
#                                        libexec/quillrest/quillrest-telnetd,
#                                        share/man/man1/quillrest.1.gz and
#                                        share/doc/quillrest/ (README.md, copyright, changelog.gz)
#   cpack --config BUILD/CPackConfig.cmake   quillrest_VERSION_ARCH.deb (stripped, /usr)
# The binary needs no data files: the whole issue is compiled in.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page and the changelog are installed as Debian wants them: gzip -9 with no name and
# no time stamp, so the same sources give the same bytes.
function(quill_gzip source name)
  set(copy ${CMAKE_BINARY_DIR}/packaging/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(quill_gzipped ${quill_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()
set(quill_gzipped)
quill_gzip(${CMAKE_SOURCE_DIR}/man/quillrest.1 quillrest.1)
quill_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(quill_docs ALL DEPENDS ${quill_gzipped})

install(TARGETS quillrest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The door script for telnet logins and the login wait in front of telnetd: helpers that
# launchers run, not commands for users.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/contrib/quillrest-door ${CMAKE_SOURCE_DIR}/contrib/quillrest-telnetd
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillrest)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillrest.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# LICENSE is written in Debian's machine-readable copyright format, so it is the package's
# copyright file as it stands.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# ---- the Debian package ---------------------------------------------------------------------
set(QUILL_MAINTAINER "Quillrest developers <dev@quillrest.invalid>" CACHE STRING
    "Maintainer of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME quillrest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILL_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: from the binary, by dpkg-shlibdeps
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin-board magazine of spring 1995, read in a terminal")
set(CPACK_PACKAGE_DESCRIPTION [=[
Quillrest Magazine is the electronic magazine of the Gulf coast bulletin
boards. This program holds one whole issue, Vol.V No. 1 of spring 1995: the
front page (PageOne), ten sections with their menus, 27 articles, board
advertisements, recipes, and animated intro and closing screens, all in
CP437 text with ANSI colour on an 80x25 screen.

The magazine is read with single keys. F1 shows a help panel and F2 saves
the article being read as plain text. The output suits the terminal: its
size, its charset (UTF-8 or CP437) and its colours. Started with the
argument /0 it runs in bare mode, with no pop-ups and no saving, for
serving the issue to remote callers over telnet or SSH or as a door; a
door script for telnet logins comes with it, and a script that lets go of
telnet callers who do not log in within a minute.]=])
include(CPack)
