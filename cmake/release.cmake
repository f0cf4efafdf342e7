# Puts together what the release zip holds, in OUT: Quorvane.exe, Authenticode-signed when a
# certificate and its key are given; ReadMe.txt and LICENSE.txt with Windows line ends; and
# SHA256SUMS over them. Run at every build (cmake -P) with EXE, README, LICENSE, OUT, SOURCE and
# SIGNER (osslsigncode); signing takes CERT, KEY and, optionally, PASSWORD_FILE and
# TIMESTAMP_URL, each from the environment's QUORVANE_SIGN_<NAME> when not given.
include(${CMAKE_CURRENT_LIST_DIR}/source_time.cmake)
foreach(name CERT KEY PASSWORD_FILE TIMESTAMP_URL)
  if(NOT ${name} AND DEFINED ENV{QUORVANE_SIGN_${name}})
    set(${name} $ENV{QUORVANE_SIGN_${name}})
  endif()
endforeach()

file(MAKE_DIRECTORY ${OUT})
if(CERT AND KEY)
  if(NOT SIGNER)
    message(FATAL_ERROR "Signing asks for osslsigncode, which is not installed")
  endif()
  # The signing time is the sources' own, so the same sources and certificate give the same
  # bytes; a timestamp server's countersignature, when asked for, is the server's.
  source_time(${SOURCE} time)
  set(options -h sha256 -n Quorvane -time ${time} -certs ${CERT} -key ${KEY})
  if(PASSWORD_FILE)
    # Read from the file, never given on a command line that any user can list.
    list(APPEND options -readpass ${PASSWORD_FILE})
  endif()
  if(TIMESTAMP_URL)
    list(APPEND options -ts ${TIMESTAMP_URL})
  endif()
  file(REMOVE ${OUT}/Quorvane.exe)
  execute_process(COMMAND ${SIGNER} sign ${options} -in ${EXE} -out ${OUT}/Quorvane.exe
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
else()
  file(COPY_FILE ${EXE} ${OUT}/Quorvane.exe ONLY_IF_DIFFERENT)
endif()

# Notepad before Windows 10 shows a text with Unix line ends as one line.
foreach(text README LICENSE)
  file(READ ${${text}} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  get_filename_component(name ${${text}} NAME_WE)
  file(WRITE ${OUT}/${name}.txt "${content}")
endforeach()

set(sums "")
foreach(name Quorvane.exe ReadMe.txt LICENSE.txt)
  file(SHA256 ${OUT}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
