# Packages made by cpack (or the package workflows): a Debian package on
# Linux, a zip of the executable, the README and the licence on Windows.

if(WIN32)
  install(FILES README.md LICENSE DESTINATION .)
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

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
