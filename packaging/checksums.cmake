# Run by cpack once a package is made: SHA256SUMS, beside the packages, lists
# every package of this version in their folder, those of earlier runs of
# other package workflows included, so that one file checks them all
# (sha256sum -c SHA256SUMS). The package just made is still in cpack's
# working folder, and joins the others only after this script.
set(folder "${CPACK_PACKAGE_DIRECTORY}")
set(version "${CPACK_PACKAGE_VERSION}")
file(GLOB packages
  "${folder}/zorbel_${version}_*.deb" "${folder}/zorbel-${version}-*.rpm"
  "${folder}/zorbel-${version}-*.tar.gz" "${folder}/zorbel-${version}-*.zip")
set(by_name "")
foreach(package IN LISTS packages CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  # The one made now replaces one of the same name made before.
  list(FILTER by_name EXCLUDE REGEX "^${name}\\|")
  list(APPEND by_name "${name}|${package}")
endforeach()
list(SORT by_name)
set(sums "")
foreach(entry IN LISTS by_name)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 package)
  file(SHA256 "${package}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
