# Packages made by cpack (or the package workflows): a Debian package and an
# RPM on Linux, or a tarball of the statically linked tool; on Windows a zip
# of the executable, its manual as a web page, a README of its own and the
# licence. SHA256SUMS beside them lists them all.

if(WIN32)
  # groff's HTML device, on the build machine, turns the manual page into a
  # page that any Windows machine opens.
  find_program(ZORBEL_GROFF groff REQUIRED)
  add_custom_command(OUTPUT zorbel.html
                     COMMAND ${ZORBEL_GROFF} -man -Thtml -ww zorbel.1 > zorbel.html
                     DEPENDS ${PROJECT_BINARY_DIR}/zorbel.1)
  add_custom_target(manual_html ALL DEPENDS zorbel.html)
  configure_file(packaging/windows-readme.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/zorbel.html ${PROJECT_BINARY_DIR}/README.txt LICENSE
          DESTINATION .)
else()
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

  # Debian's machine-readable copyright file, with the licence's own text
  # indented and its empty lines written as a lone dot.
  file(READ LICENSE license_text)
  string(STRIP "${license_text}" license_text)
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
  configure_file(packaging/copyright.in copyright @ONLY)

  # Compressed as Debian wants them: the most, and without a time stamp.
  add_custom_command(OUTPUT changelog.gz
    COMMAND ${ZORBEL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
    DEPENDS packaging/changelog)
  add_custom_target(packaging_files ALL DEPENDS changelog.gz)

  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${doc_dir})
  if(ZORBEL_STATIC)
    # The tarball's folder opens on them.
    install(FILES README.md LICENSE DESTINATION .)
  endif()
  if(ZORBEL_DEBIAN_FLAGS)
    # It speaks of the binary that Debian's flags made, and of no other.
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${PROJECT_NAME})
  endif()
endif()

set(CPACK_PACKAGE_VENDOR "the zorbel authors")
set(CPACK_PACKAGE_CONTACT "the zorbel authors <zorbel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "write decimal numbers as a binary file of fixed-width integers")
set(CPACK_PACKAGE_DESCRIPTION
    "zorbel reads decimal integers written as text, typed at the keyboard or\n\
taken from a text file, and writes each of them to a binary file as a\n\
two's-complement integer 1, 2 or 4 bytes wide, least significant byte\n\
first, with no header, separator or trailer: the shape of ROM images,\n\
test vectors, firmware lookup tables and raw sample data.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/checksums.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
elseif(ZORBEL_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
else()
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # As Debian's packages with a completion do: bash itself recommends the
  # package that loads it, and only with it does Tab complete zorbel's words.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
  set(CPACK_RPM_PACKAGE_SUMMARY
      "Write decimal numbers as a binary file of fixed-width integers")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # No build-id links, which the .deb has not either: the binary is stripped
  # and no debug package goes with it.
  set(CPACK_RPM_SPEC_MORE_DEFINE
      "%define packager ${CPACK_PACKAGE_CONTACT}\n%define _build_id_links none")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm-changelog)
  # Folders that the system's own packages own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/zsh
      /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d)
endif()

include(CPack)
