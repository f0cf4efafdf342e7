# The exe's version strings: the minor number in two digits after the major one, and the patch
# after another dot where it is not 0 ("1.00" for 1.0.0, "1.00.1" for 1.0.1, "2.03" for 2.3.0).
function(quorvane_version_text version out)
  string(REPLACE "." ";" parts "${version}")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  string(LENGTH "${minor}" minor_digits)
  set(text ${major}.)
  if(minor_digits LESS 2)
    string(APPEND text 0)
  endif()
  string(APPEND text ${minor})
  if(NOT patch EQUAL 0)
    string(APPEND text .${patch})
  endif()
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# As a script (cmake -DVERSION=X.Y.Z -P version_text.cmake), it prints the text for VERSION.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorvane_version_text(${VERSION} text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${text})
endif()
