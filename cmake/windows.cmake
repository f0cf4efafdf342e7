# Quorvane.exe, its tests' emulator and its release zip: included by CMakeLists.txt when
# building for Windows.

# The zip's name, for the tests as well (build_facts.json).
set(zip_name Quorvane-${PROJECT_VERSION}-windows)

# The oldest Windows the tool runs on (7): in its header, and for the declarations its code
# may use. The PE check holds every import to it.
set(windows_floor_major 6)
set(windows_floor_minor 1)
math(EXPR windows_floor "${windows_floor_major} * 256 + ${windows_floor_minor}" OUTPUT_FORMAT HEXADECIMAL)
target_compile_definitions(product INTERFACE _WIN32_WINNT=${windows_floor} WINVER=${windows_floor})
# The tool's own code: optimised for size, as its time is the system's (measured: 25,088 bytes
# against 26,112 at -O3, and the same times under Wine: a start 36 ms, a rewrite of 256 MiB
# 188 ms); with no unwind tables, as nothing in it throws; each function in a section of its
# own, so that the link leaves out what the tool never calls.
target_compile_options(product INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Os -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections>)
# Hardening measured and left out: _FORTIFY_SOURCE checks no call here (the tool calls only
# malloc, free, memcpy and wcslen, none with a size the compiler knows); the stack protector
# would add 1.5 KB, an advapi32 import and twice the silent start under Wine, for canaries on
# no buffer that the archive fills (the archive's buffer is from VirtualAlloc, not the stack);
# Control Flow Guard is refused by this toolchain (gcc 12 and clang 14 have no -mguard=cf).

# No type information in the tool. Classes that the test programs derive from its platform
# must do without it too, or they would ask for what the tool's objects do not hold.
target_compile_options(platform PUBLIC $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)

# Neither a user's Windows nor a Wine prefix has the libstdc++, libgcc or winpthread DLLs:
# every program built here carries its runtime, the test programs too.
add_link_options(-static)

# Windows programs run under Wine, in a prefix of this build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wine/prefix)

enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(icon_dir ${CMAKE_BINARY_DIR}/resources)
set(icon_files ${icon_dir}/icon-image.bin ${icon_dir}/icon-group.bin ${icon_dir}/Quorvane.ico)
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/resources/make_icon.py ${icon_files}
  DEPENDS resources/make_icon.py
  COMMENT "Drawing the icon")
configure_file(resources/Quorvane.manifest.in ${generated_dir}/Quorvane.manifest @ONLY)
# windres reports no header dependencies: every file the .rc takes in is named here.
set_source_files_properties(resources/quorvane.rc PROPERTIES
  OBJECT_DEPENDS "${icon_files};${generated_dir}/Quorvane.manifest;${generated_dir}/version.h;${CMAKE_CURRENT_SOURCE_DIR}/shell/app_title.h")

add_executable(Quorvane WIN32 shell/windows/main_windows.cpp resources/quorvane.rc)
target_include_directories(Quorvane PRIVATE shell resources ${icon_dir} ${generated_dir})
target_compile_options(Quorvane PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-municode> ${no_exceptions})
# Stripped where a release is made (a Debug build keeps what a debugger needs: the zip is made
# of this binary as it is), with no link timestamp so that the same sources give the same
# bytes, and without what it never calls. Large-address aware: on 64-bit Windows the buffer of a large archive
# can then be had beyond the first 2 GiB, where a 32-bit program's own DLLs leave no 1 GiB in
# one piece. It registers no structured exception handler (the PE check reads the code for
# one), may be placed anywhere (ASLR, relocations kept), runs with data never executable
# (DEP), and needs no per-session compatibility help on a terminal server.
target_link_options(Quorvane PRIVATE -municode $<$<CONFIG:Release,MinSizeRel>:-s> -Wl,--no-insert-timestamp -Wl,--gc-sections -Wl,--large-address-aware
  -Wl,--no-seh -Wl,--tsaware -Wl,--dynamicbase -Wl,--nxcompat
  -Wl,--major-os-version,${windows_floor_major},--minor-os-version,${windows_floor_minor}
  -Wl,--major-subsystem-version,${windows_floor_major},--minor-subsystem-version,${windows_floor_minor})
target_link_libraries(Quorvane PRIVATE platform product)

# The release zip: Quorvane.exe, the readme for Windows users, the licence and their
# checksums, put together in release/ (cmake/release.cmake). It is made again when the exe,
# the texts or the signing settings change; a certificate given in the environment counts,
# without configuring again (cmake/release_inputs.cmake).
find_program(OSSLSIGNCODE osslsigncode)
set(QUORVANE_SIGN_CERT "" CACHE FILEPATH "Authenticode certificate (PEM) that signs the released Quorvane.exe")
set(QUORVANE_SIGN_KEY "" CACHE FILEPATH "Its private key (PEM)")
set(QUORVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file holding the key's password, if it has one")
set(QUORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 timestamp server, if the signature is to outlive the certificate")
set(signing -DCERT=${QUORVANE_SIGN_CERT} -DKEY=${QUORVANE_SIGN_KEY} -DPASSWORD_FILE=${QUORVANE_SIGN_PASSWORD_FILE}
            -DTIMESTAMP_URL=${QUORVANE_SIGN_TIMESTAMP_URL})
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(release_inputs ${CMAKE_BINARY_DIR}/release-inputs.txt)
add_custom_target(release_inputs
  COMMAND ${CMAKE_COMMAND} ${signing} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR} -DOUT=${release_inputs}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/release_inputs.cmake
  BYPRODUCTS ${release_inputs} VERBATIM)
set(release_files ${release_dir}/Quorvane.exe ${release_dir}/ReadMe.txt ${release_dir}/LICENSE.txt
                  ${release_dir}/SHA256SUMS)
add_custom_command(OUTPUT ${release_files}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:Quorvane> -DREADME=${CMAKE_CURRENT_SOURCE_DIR}/resources/ReadMe.txt
          -DLICENSE=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE -DOUT=${release_dir} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
          -DZIP=${CMAKE_BINARY_DIR}/${zip_name}.zip -DVERSION=${PROJECT_VERSION} -DSIGNER=${OSSLSIGNCODE} ${signing}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/release.cmake
  DEPENDS Quorvane $<TARGET_FILE:Quorvane> ${release_inputs} resources/ReadMe.txt LICENSE cmake/release.cmake
          cmake/signing.cmake cmake/source_time.cmake
  COMMENT "Putting the release together" VERBATIM)
add_custom_target(release ALL DEPENDS ${release_files})
add_dependencies(release release_inputs)
install(FILES ${release_dir}/Quorvane.exe ${release_dir}/ReadMe.txt ${release_dir}/LICENSE.txt
        ${release_dir}/SHA256SUMS DESTINATION .)
# The same sources give the same zip (reproducible_zip.cmake).
set(CPACK_QUORVANE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_QUORVANE_PYTHON ${Python3_EXECUTABLE})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/reproducible_zip.cmake)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${zip_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
