# What the CPack steps of both builds share: the packages' date, and a checksum beside each.
include(${CMAKE_CURRENT_LIST_DIR}/source_time.cmake)

# The date the packages are stamped with (source_time). Without one, no package of this build
# is left, nor a checksum of an earlier one.
function(package_time result)
  set(made ${CPACK_PACKAGE_FILES})
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    list(APPEND made ${CPACK_PACKAGE_DIRECTORY}/${name} ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256)
  endforeach()
  source_time(${CPACK_QUORVANE_SOURCE} time ${made})
  set(${result} ${time} PARENT_SCOPE)
endfunction()

# Writes the package's checksum (NAME.sha256) beside where CPack puts it once the step is done.
function(write_checksum package)
  file(SHA256 ${package} hash)
  get_filename_component(name ${package} NAME)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256 "${hash}  ${name}\n")
endfunction()

# The release key that signs the RPM and the Arch package, if one is given: at configure time,
# or in the environment's QUORVANE_SIGN_GPG_KEY.
function(release_key result)
  set(key ${CPACK_QUORVANE_GPG_KEY})
  if(NOT key AND DEFINED ENV{QUORVANE_SIGN_GPG_KEY})
    set(key $ENV{QUORVANE_SIGN_GPG_KEY})
  endif()
  set(${result} ${key} PARENT_SCOPE)
endfunction()

# A signing was asked for and failed. The packages named are removed, with their checksums and
# signatures, both where CPack made them and where it puts them, so that no unsigned package is
# left beside signed ones. Then the step stops, saying why.
function(signing_failed said)
  foreach(package IN LISTS ARGN)
    get_filename_component(name ${package} NAME)
    file(REMOVE ${package} ${CPACK_PACKAGE_DIRECTORY}/${name} ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256
         ${CPACK_PACKAGE_DIRECTORY}/${name}.sig)
  endforeach()
  message(FATAL_ERROR "Signing with the release key failed, and no RPM or Arch package is left: ${said}")
endfunction()

# Signs an RPM with the release key, where one is given; left unsigned otherwise. The Arch
# package, made from the RPM's tree, goes with it where the signing fails.
function(sign_rpm package)
  release_key(key)
  if(key)
    # Debian's rpm looks for gpg as gpg2.
    find_program(gpg gpg REQUIRED)
    execute_process(COMMAND rpmsign --addsign --define "_gpg_name ${key}" --define "__gpg ${gpg}" ${package}
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE said)
    if(failed)
      signing_failed("${said}" ${package} ${CPACK_PACKAGE_DIRECTORY}/${CPACK_QUORVANE_ARCH_PACKAGE})
    endif()
  endif()
endfunction()

# Writes a detached signature of a package beside where CPack puts the packages (NAME.sig), as
# pacman reads one, where a release key is given. An unsigned package keeps no signature of an
# earlier one. Where the signing fails, the package goes, and the others named after it.
function(sign_detached package)
  release_key(key)
  get_filename_component(name ${package} NAME)
  file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${name}.sig)
  if(key)
    execute_process(COMMAND gpg --batch --yes --no-armor --local-user ${key} --detach-sign
                            --output ${CPACK_PACKAGE_DIRECTORY}/${name}.sig ${package}
                    RESULT_VARIABLE failed ERROR_VARIABLE said)
    if(failed)
      signing_failed("${said}" ${package} ${ARGN})
    endif()
  endif()
endfunction()
