# The flags of a Debian build, as dpkg-buildflags gives them: hardening
# (fortified functions, strong stack protector, read-only relocations bound
# at start) and whatever the builder's environment adds through the DEB_*
# variables. Asked here rather than taken from the environment, so that a
# build outside dpkg-buildpackage makes the same binary.
#
# Debian leaves immediate binding out of its default; a package of one
# executable gains full read-only relocations from it for nothing, so it is
# asked for ahead of the builder's own choices, which can still turn it off.
find_program(ZORBEL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
# The builder's list of hardening features replaces, rather than adds to, one
# given before it: the feature joins the front of that list.
set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
if(maint_options MATCHES "(^| )hardening=")
  string(REGEX REPLACE "(^| )hardening=" "\\1hardening=+bindnow," maint_options "${maint_options}")
else()
  string(PREPEND maint_options "hardening=+bindnow ")
endif()

function(zorbel_debian_flag name out)
  # Run from the source folder: the file-prefix map then writes its paths as
  # relative ones, wherever the build is made.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
            ${ZORBEL_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# The build type's optimisation comes after these flags, and wins over their
# -O2.
zorbel_debian_flag(CPPFLAGS cppflags)
zorbel_debian_flag(CFLAGS cflags)
zorbel_debian_flag(CXXFLAGS cxxflags)
zorbel_debian_flag(LDFLAGS ldflags)

string(APPEND CMAKE_C_FLAGS " ${cppflags} ${cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${ldflags}")
endforeach()
message(STATUS "Debian build flags: ${cppflags} ${cxxflags} / ${ldflags}")
