# Puts together what the release zip holds, in OUT: Quorvane.exe, Authenticode-signed when a
# certificate and its key are given; ReadMe.txt and LICENSE.txt with Windows line ends; and
# SHA256SUMS over them. Run (cmake -P) when one of its inputs changes, with EXE, README,
# LICENSE, OUT, SOURCE, ZIP (the package it goes into), VERSION, SIGNER (osslsigncode) and the
# signing settings (cmake/signing.cmake).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/source_time.cmake)
signing_settings()

# A release meant to be signed is never made unsigned: a name misspelt stops the build.
if(asked AND NOT (CERT AND KEY))
  set(missing "")
  foreach(name CERT KEY)
    if(NOT ${name})
      list(APPEND missing QUORVANE_SIGN_${name})
    endif()
  endforeach()
  list(JOIN asked ", " asked)
  list(JOIN missing " and " missing)
  message(FATAL_ERROR "Signing asked for (${asked} given) without ${missing}: give both the certificate and "
                      "its key, or neither for an unsigned release")
endif()

# What a failed signing leaves must not pass for this build's release.
set(release_files ${OUT}/Quorvane.exe ${OUT}/SHA256SUMS ${ZIP} ${ZIP}.sha256)
function(fail why)
  file(REMOVE ${release_files})
  message(FATAL_ERROR "${why}")
endfunction()

file(MAKE_DIRECTORY ${OUT})
if(CERT AND KEY)
  if(NOT SIGNER)
    fail("Signing asks for osslsigncode, which is not installed")
  endif()
  execute_process(COMMAND openssl x509 -noout -subject -nameopt RFC2253 -in ${CERT} OUTPUT_VARIABLE signer
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  execute_process(COMMAND openssl x509 -noout -startdate -in ${CERT} OUTPUT_VARIABLE valid
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^notBefore=" "" valid "${valid}")
  execute_process(COMMAND date -u -d "${valid}" +%s OUTPUT_VARIABLE valid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT valid MATCHES "^[0-9]+$")
    fail("${CERT} is not a certificate that openssl can read")
  endif()
  # The signature states the sources' date, so that the same sources and certificate give the
  # same bytes; but never a date before the certificate was valid, which cannot be true.
  # A timestamp server's countersignature, when asked for, states the server's own time.
  source_time(${SOURCE} time ${release_files})
  if(time LESS valid)
    set(time ${valid})
  endif()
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
                  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  if(failed)
    fail("Signing Quorvane.exe failed: ${said}")
  endif()
  string(REGEX REPLACE "^subject=" "" signer "${signer}")
  message(STATUS "Quorvane.exe signed by ${signer}")
  # The publisher as Windows names it: the certificate's common name.
  if(signer MATCHES "(^|,)CN=([^,]+)")
    set(signer ${CMAKE_MATCH_2})
  endif()
  string(CONCAT signature "This copy is signed by ${signer}. Windows names that publisher if it asks\n"
                          "before the first start; a new release may meet a warning until Windows\n"
                          "knows it: click \"More info\", then \"Run anyway\".")
else()
  file(COPY_FILE ${EXE} ${OUT}/Quorvane.exe)
  message(STATUS "Quorvane.exe not signed (no QUORVANE_SIGN_CERT and QUORVANE_SIGN_KEY given)")
  string(CONCAT signature "This copy is not signed, so Windows does not know its publisher. Windows 10\n"
                          "and 11 may say that they protected your PC: click \"More info\", then \"Run\n"
                          "anyway\". Windows 7 shows \"Open File - Security Warning\": click \"Run\".\n"
                          "Windows 11 with Smart App Control turned on runs no unsigned program and\n"
                          "lets none through one by one, so this copy will not start there; this\n"
                          "release has no signed copy. It starts once Smart App Control is turned off\n"
                          "(Windows Security, App & browser control), which is up to you.")
endif()

# Notepad before Windows 10 shows a text with Unix line ends as one line.
foreach(text README LICENSE)
  file(READ ${${text}} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  # The readme says whether this very copy is signed, and names this version's files.
  string(REPLACE "@SIGNATURE@" "${signature}" content "${content}")
  string(REPLACE "@VERSION@" "${VERSION}" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  get_filename_component(name ${${text}} NAME_WE)
  file(WRITE ${OUT}/${name}.txt "${content}")
endforeach()

set(sums "")
foreach(name Quorvane.exe ReadMe.txt LICENSE.txt)
  file(SHA256 ${OUT}/${name} hash)
  # Windows line ends, like the texts beside it; sha256sum -c takes them too.
  string(APPEND sums "${hash}  ${name}\r\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
