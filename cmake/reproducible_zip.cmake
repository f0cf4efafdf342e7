# CPack post-build step: makes each package zip reproducible (reproducible_zip.py).
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py ${zip}
                          ${CPACK_QUORVANE_TIME} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
