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
