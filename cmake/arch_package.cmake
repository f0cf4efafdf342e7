# The Arch package, made by makepkg from the tree staged for the RPM, which lays the files out
# as Arch does (arch_package.sh). result: its path, beside the other packages.
function(arch_package staged time result)
  set(name ${CPACK_QUORVANE_ARCH_PACKAGE})
  file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${name})
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/arch_package.sh ${staged}
                          ${CPACK_QUORVANE_SOURCE}/packaging/PKGBUILD ${CPACK_RPM_PACKAGE_ARCHITECTURE} ${time}
                          ${CPACK_PACKAGE_CONTACT} ${CPACK_PACKAGE_DIRECTORY}
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
    message(FATAL_ERROR "makepkg made no ${name}")
  endif()
  set(${result} ${CPACK_PACKAGE_DIRECTORY}/${name} PARENT_SCOPE)
endfunction()
