# Writes OUT: what the release is made from that no file of the build holds. That is the
# signing settings (cmake/signing.cmake), what the files they name hold, and the sources'
# date. OUT is rewritten only when one of them changes, so the release is made again only then.
# Run at every build (cmake -P) with SOURCE and the signing settings.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/source_time.cmake)
signing_settings()
set(inputs "")
foreach(name CERT KEY PASSWORD_FILE TIMESTAMP_URL)
  string(APPEND inputs "${name}=${${name}}\n")
endforeach()
foreach(name CERT KEY PASSWORD_FILE)
  if(${name} AND EXISTS "${${name}}")
    file(SHA256 ${${name}} hash)
    string(APPEND inputs "${name} holds ${hash}\n")
  endif()
endforeach()
last_commit_time(${SOURCE} commit ignored)
string(APPEND inputs "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}\nlast commit=${commit}\n")
file(WRITE ${OUT}.new "${inputs}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
