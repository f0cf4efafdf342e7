# The signing settings CERT, KEY, PASSWORD_FILE and TIMESTAMP_URL, each as given to the script
# (-D) or else from the environment's QUORVANE_SIGN_<NAME>; and in `asked`, the names of those
# given.
macro(signing_settings)
  set(asked "")
  foreach(name CERT KEY PASSWORD_FILE TIMESTAMP_URL)
    if(NOT ${name} AND DEFINED ENV{QUORVANE_SIGN_${name}})
      set(${name} $ENV{QUORVANE_SIGN_${name}})
    endif()
    if(${name})
      list(APPEND asked QUORVANE_SIGN_${name})
    endif()
  endforeach()
endmacro()
