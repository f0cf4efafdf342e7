# The AUR's recipe, and the Arch package made with its fields by makepkg from the tree staged
# for the RPM, which lays the files out as Arch does (arch_package.sh). The recipe is
# packaging/PKGBUILD.in with this version and the source release's checksum, written into aur/
# beside the packages with its .SRCINFO, as the AUR takes them. The source release is made
# before, with the tarball. result: the package's path, beside the other packages.
function(arch_package staged time result)
  set(name ${CPACK_QUORVANE_ARCH_PACKAGE})
  set(release ${CPACK_PACKAGE_DIRECTORY}/quorvane-${CPACK_PACKAGE_VERSION}.tar.gz)
  set(recipe ${CPACK_PACKAGE_DIRECTORY}/aur)
  file(REMOVE_RECURSE ${CPACK_PACKAGE_DIRECTORY}/${name} ${recipe})
  if(NOT EXISTS ${release})
    message(FATAL_ERROR "No source release ${release} for the AUR recipe: the tarball's step makes it")
  endif()
  set(PROJECT_VERSION ${CPACK_PACKAGE_VERSION})
  file(SHA256 ${release} QUORVANE_RELEASE_SHA256)
  configure_file(${CPACK_QUORVANE_SOURCE}/packaging/PKGBUILD.in ${recipe}/PKGBUILD @ONLY)
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/arch_package.sh ${staged} ${recipe}/PKGBUILD
                          ${CPACK_RPM_PACKAGE_ARCHITECTURE} ${time} ${CPACK_PACKAGE_CONTACT} ${CPACK_PACKAGE_DIRECTORY}
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
    message(FATAL_ERROR "makepkg made no ${name}")
  endif()
  set(${result} ${CPACK_PACKAGE_DIRECTORY}/${name} PARENT_SCOPE)
endfunction()
