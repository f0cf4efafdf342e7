# CPack post-build step: makes each package zip reproducible (reproducible_zip.py), its entries
# dated SOURCE_DATE_EPOCH when set, else the last commit of the sources, and writes its own
# checksum beside it (ZIP.sha256), as checksums inside a zip only show it was unpacked whole.
include(${CMAKE_CURRENT_LIST_DIR}/source_time.cmake)
# Without a date, no zip of this build is left, nor a checksum of an earlier one.
set(made ${CPACK_PACKAGE_FILES})
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${zip} NAME)
  list(APPEND made ${CPACK_PACKAGE_DIRECTORY}/${name} ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256)
endforeach()
source_time(${CPACK_QUORVANE_SOURCE} time ${made})
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py ${zip} ${time}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${zip} hash)
  get_filename_component(name ${zip} NAME)
  # Beside where CPack puts the zip itself, once this step is done.
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256 "${hash}  ${name}\n")
endforeach()
