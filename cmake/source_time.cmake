# The time a reproducible build stamps on what it makes: SOURCE_DATE_EPOCH when set, else the
# last commit of the sources, else 0.
function(source_time source result)
  set(time $ENV{SOURCE_DATE_EPOCH})
  if(NOT time)
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${source}
                    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT time)
    set(time 0)
  endif()
  set(${result} ${time} PARENT_SCOPE)
endfunction()
