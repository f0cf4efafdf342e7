# Which of the installed components each Linux package holds, as its system lays a package out
# (CPack reads this once for each kind of package).
if(CPACK_GENERATOR STREQUAL "RPM")
  # Fedora's, and Arch's from the same tree: the licence under /usr/share/licenses, and the
  # README as their recipes take it (packaging/). Its files are where they are, as Fedora
  # wants them: no prefix to move them to.
  set(CPACK_COMPONENTS_ALL port packaged_manual licence readme)
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  # CPack 3.25 asks this rpm whether it takes weak dependencies, but never looks for it, and so
  # drops the Suggests: it is named here.
  find_program(RPM_EXECUTABLE rpm)
else()
  # Debian's: the copyright file and the changelog. The tarball drops the changelog.
  set(CPACK_COMPONENTS_ALL port packaged_manual debian)
endif()
