# The Arch package: makepkg makes it from packaging/PKGBUILD and the tree staged for the RPM,
# which lays the files out as Arch does. makepkg refuses root: as root it runs as nobody, in a
# folder that user owns. It writes that folder's path into the package (.BUILDINFO), so the
# folder's name is the same for every tree of one builder, and one package is made in it at a
# time.
function(arch_package staged time result)
  execute_process(COMMAND id -u OUTPUT_VARIABLE builder OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(work /tmp/quorvane-makepkg-${builder}-${CPACK_RPM_PACKAGE_ARCHITECTURE})
  file(LOCK ${work}.lock GUARD FUNCTION TIMEOUT 600)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/staged ${work}/out)
  file(COPY ${staged}/ DESTINATION ${work}/staged)
  file(COPY ${CPACK_QUORVANE_SOURCE}/packaging/PKGBUILD DESTINATION ${work})
  # Arch's own settings, for the processor built for, with nothing more done to the files: the
  # port is stripped already, and its manual page compressed.
  file(WRITE ${work}/makepkg.conf "source /etc/makepkg.conf
CARCH=${CPACK_RPM_PACKAGE_ARCHITECTURE}
OPTIONS=(!strip docs libtool staticlibs emptydirs !zipman purge !debug !lto)
PKGEXT=.pkg.tar.zst
")
  set(as_nobody)
  if(builder EQUAL 0)
    execute_process(COMMAND chown -R 65534:65534 ${work} COMMAND_ERROR_IS_FATAL ANY)
    set(as_nobody setpriv --reuid=65534 --regid=65534 --clear-groups --)
  endif()
  execute_process(
    COMMAND ${as_nobody} env HOME=${work} QUORVANE_STAGED=${work}/staged SOURCE_DATE_EPOCH=${time}
            "PACKAGER=${CPACK_PACKAGE_CONTACT}" BUILDDIR=${work}/build PKGDEST=${work}/out SRCDEST=${work}/sources
            LOGDEST=${work} makepkg --config ${work}/makepkg.conf --nodeps --force --noconfirm --noprogressbar
    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  file(GLOB made ${work}/out/*.pkg.tar.zst)
  if(failed OR NOT made)
    message(FATAL_ERROR "makepkg made no Arch package:\n${said}")
  endif()
  get_filename_component(name ${made} NAME)
  file(COPY_FILE ${made} ${CPACK_PACKAGE_DIRECTORY}/${name})
  file(REMOVE_RECURSE ${work})
  set(${result} ${CPACK_PACKAGE_DIRECTORY}/${name} PARENT_SCOPE)
endfunction()
