# CPack post-build step: makes each package zip reproducible (reproducible_zip.py), its entries
# dated SOURCE_DATE_EPOCH when set, else the last commit of the sources.
set(time $ENV{SOURCE_DATE_EPOCH})
if(NOT time)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CPACK_QUORVANE_SOURCE}
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT time)
  set(time 0)
endif()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_QUORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py ${zip} ${time}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
