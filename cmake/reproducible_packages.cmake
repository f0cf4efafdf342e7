# CPack pre-build step for the Linux packages: every file and folder about to be packed dated
# SOURCE_DATE_EPOCH when set, else the last commit of the sources, so that the same sources
# give the same .deb and .tar.gz.
include(${CMAKE_CURRENT_LIST_DIR}/source_time.cmake)
source_time(${CPACK_QUORVANE_SOURCE} time)
set(ENV{SOURCE_DATE_EPOCH} ${time})
execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @${time} {} +
                COMMAND_ERROR_IS_FATAL ANY)
