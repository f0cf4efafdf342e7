# CPack steps for the Linux packages, so that the same sources give the same .deb, .tar.gz and
# RPM wherever and by whomever they are built: before packing, the port is stripped as
# Debian's dh_strip strips a program, every folder is made 0755 and every file and folder is
# dated SOURCE_DATE_EPOCH when set, else the last commit of the sources; after, the tarball is
# rewritten in a folder of its own, owned by root (reproducible_tar.py), the .deb's members get
# the same modes and owner whoever built it (reproducible_deb.py), and the RPM's tree is made
# the Arch package too (arch_package.cmake). With the tarball comes the source release
# (source_release.py). Each gets its checksum beside it (NAME.sha256).
include(${CMAKE_CURRENT_LIST_DIR}/package_steps.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/arch_package.cmake)
package_time(time)
# Which CPack's .deb takes for the dates of its own members.
set(ENV{SOURCE_DATE_EPOCH} ${time})
if(CPACK_TEMPORARY_INSTALL_DIRECTORY AND NOT CPACK_PACKAGE_FILES)
  # The build keeps the symbols, for a debugger and for a packager's debug package; the
  # packages carry none, nor the compilers' notes.
  file(GLOB_RECURSE programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
  list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_QUORVANE_STRIP} --remove-section=.comment --remove-section=.note ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # CPack makes the folders it stages with the builder's umask: they are 0755 whatever it is.
  execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -type d -exec chmod 0755 {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @${time} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_deb.py ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(package MATCHES "\\.tar\\.gz$")
    execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_tar.py ${package} ${time}
                            quorvane-${CPACK_PACKAGE_VERSION}
                    COMMAND_ERROR_IS_FATAL ANY)
    # The source release beside the binary packages, dated as they are, that a distribution
    # builds its own package from.
    set(release ${CPACK_PACKAGE_DIRECTORY}/quorvane-${CPACK_PACKAGE_VERSION}.tar.gz)
    execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/source_release.py
                            ${CPACK_QUORVANE_SOURCE} ${release} ${time} quorvane-${CPACK_PACKAGE_VERSION}
                    COMMAND_ERROR_IS_FATAL ANY)
    write_checksum(${release})
  endif()
  if(package MATCHES "\\.rpm$")
    sign_rpm(${package})
    # The Arch package, from the RPM's tree: one package of all the components, staged in a
    # folder of that name.
    arch_package(${CPACK_TEMPORARY_INSTALL_DIRECTORY}/ALL_COMPONENTS_IN_ONE ${time} arch)
    sign_detached(${arch} ${package})
    write_checksum(${arch})
  endif()
  write_checksum(${package})
endforeach()
