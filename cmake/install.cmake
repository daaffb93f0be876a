# What `cmake --install` puts where, and the Debian package that CPack makes
# of the same files. Included once from the top CMakeLists.txt.
include(GNUInstallDirs)

set(VESKARO_CONTACT "VESKARO project <maintainers@users.noreply.c-seed-748b58b7.example>")
set(VESKARO_SUMMARY "cleaner for the OKFILE.TXT directory list of FrontDoor mailers")
set(VESKARO_DESCRIPTION
"VESKARO cleans the directory list that a FrontDoor mailer searches when it
answers file requests (its OKFILE.TXT). It reads the list line by line, turns
each line into an entry (letters a to z upper-cased, one backslash at the
end), keeps each entry whose directory exists, and puts the cleaned list in
the place of the old one. While it works it shows its progress on fixed rows
of a PC text screen, drawn in the terminal.

It is a program for MS-DOS PCs, running natively on Linux: drives, per-drive
current directories, case-less 8.3 names, the text screen, the keyboard and
the printer are provided by a small platform layer on top of the host.")

# Directories made by the install are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Documents are compressed as Debian wants them; man and zless read them so on
# any other system too.
find_program(VESKARO_GZIP gzip REQUIRED)
set(veskaro_doc_dir ${PROJECT_BINARY_DIR}/doc)
set(veskaro_compressed)
function(veskaro_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${VESKARO_GZIP} -DIN=${source} -DOUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    VERBATIM)
  set(veskaro_compressed ${veskaro_compressed} ${output} PARENT_SCOPE)
endfunction()

# The changelog is Debian's; its newest entry must be for this version, so a
# release cannot leave it behind.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog veskaro_changelog_top LIMIT_COUNT 1)
if(NOT veskaro_changelog_top MATCHES "^veskaro \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${veskaro_changelog_top}\"; "
    "its newest entry must be for version ${PROJECT_VERSION}")
endif()
veskaro_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${veskaro_doc_dir}/changelog.gz)

set(veskaro_man_page ${PROJECT_SOURCE_DIR}/docs/veskaro.1)
if(EXISTS ${veskaro_man_page})
  # The page's title line names the version that --version prints; the
  # project() line is its one source.
  file(STRINGS ${veskaro_man_page} veskaro_man_title REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT veskaro_man_title MATCHES "\"veskaro ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "docs/veskaro.1 has \"${veskaro_man_title}\"; its title line must "
      "name \"veskaro ${PROJECT_VERSION}\"")
  endif()
  veskaro_gzip(${veskaro_man_page} ${veskaro_doc_dir}/veskaro.1.gz)
  install(FILES ${veskaro_doc_dir}/veskaro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "docs/veskaro.1 is missing: the manual page is not installed")
endif()
add_custom_target(veskaro_docs ALL DEPENDS ${veskaro_compressed})

# The copyright file in Debian's machine-readable format, made from LICENSE so
# that the two cannot differ: the copyright line, then the licence text with
# each line indented and each empty line a lone dot.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE veskaro_license)
if(NOT veskaro_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(VESKARO_COPYRIGHT ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" VESKARO_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " VESKARO_LICENSE_TEXT " ${VESKARO_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${veskaro_doc_dir}/copyright @ONLY)

install(TARGETS veskaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`, CPack) also drops the
# compiler's notes, as Debian's own packages do.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veskaro\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES README.md ${veskaro_doc_dir}/copyright ${veskaro_doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# `cpack -G DEB` in the build tree (or the "deb" workflow preset) makes
# veskaro_<version>_<arch>.deb of the files above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskaro)
set(CPACK_PACKAGE_VENDOR "VESKARO project")
set(CPACK_PACKAGE_CONTACT ${VESKARO_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VESKARO_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION ${VESKARO_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESKARO_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
