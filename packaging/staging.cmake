# Run by cpack on the files of each package, once they are laid out and
# before the package is made of them.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's zsh looks for the completions of packages in a folder of its own.
  set(zsh_folder "${root}/usr/share/zsh")
  if(EXISTS "${zsh_folder}/site-functions/_zorbel")
    file(MAKE_DIRECTORY "${zsh_folder}/vendor-completions")
    file(RENAME "${zsh_folder}/site-functions/_zorbel" "${zsh_folder}/vendor-completions/_zorbel")
    file(REMOVE_RECURSE "${zsh_folder}/site-functions")
  endif()
else()
  # The lintian override speaks to Debian's checker only.
  file(REMOVE_RECURSE "${root}/usr/share/lintian")
endif()
