# CPack post-build step: makes each package zip reproducible (reproducible_zip.py), its entries
# dated SOURCE_DATE_EPOCH when set, else the last commit of the sources, and writes its own
# checksum beside it (ZIP.sha256), as checksums inside a zip only show it was unpacked whole.
include(${CMAKE_CURRENT_LIST_DIR}/package_steps.cmake)
package_time(time)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py ${zip} ${time}
                  COMMAND_ERROR_IS_FATAL ANY)
  write_checksum(${zip})
endforeach()
