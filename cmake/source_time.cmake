# The time a reproducible build stamps on what it makes: SOURCE_DATE_EPOCH when set, else the
# last commit of the sources. With neither (a tree without .git, or one that git will not read
# for its owner) the build stops, removing the files given after the result, which would pass
# for a release of a true date.
function(source_time source result)
  set(time "$ENV{SOURCE_DATE_EPOCH}")
  # 0 is a date too (the zip's then 1980, its earliest).
  if(time STREQUAL "")
    last_commit_time(${source} time why)
  endif()
  if(NOT time MATCHES "^[0-9]+$")
    if(ARGN)
      file(REMOVE ${ARGN})
    endif()
    message(FATAL_ERROR "No date for the release: the last commit of ${source} cannot be read (${why}). Build "
                        "from a git checkout (one of another user's: git config --global --add safe.directory "
                        "${source}), or set SOURCE_DATE_EPOCH to the sources' date in seconds since 1970.")
  endif()
  set(${result} ${time} PARENT_SCOPE)
endfunction()

# The time of the last commit of source in seconds since 1970; empty, and why in why, where git
# cannot read it.
function(last_commit_time source result why)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${source}
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE error)
  set(${result} "${time}" PARENT_SCOPE)
  set(${why} "${error}" PARENT_SCOPE)
endfunction()
