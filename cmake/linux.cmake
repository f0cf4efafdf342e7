# The Linux port, its tests' emulator and its packages: included by CMakeLists.txt when
# building for Linux.

# The packages' names, for the machine the build is for, and for the tests as well
# (build_facts.json).
set(tarball_name quorvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(deb_architecture amd64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(deb_architecture arm64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(deb_name quorvane_${PROJECT_VERSION}_${deb_architecture})
# As rpm and makepkg name them, release 1. The Arch package's step expects this name.
set(rpm_name quorvane-${PROJECT_VERSION}-1.${CMAKE_SYSTEM_PROCESSOR}.rpm)
set(arch_name quorvane-${PROJECT_VERSION}-1-${CMAKE_SYSTEM_PROCESSOR}.pkg.tar.zst)

if(CMAKE_CROSSCOMPILING)
  # Linux programs for another processor run under qemu-user, with the cross toolchain's libraries.
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    message(FATAL_ERROR "The tests know how to run programs for aarch64 only, not ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  find_program(QEMU qemu-aarch64 REQUIRED)
  list(GET CMAKE_FIND_ROOT_PATH 0 sysroot)
  # Named before every program a test starts, the port's own among them.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU} -L ${sysroot})
endif()

# The run, the Linux file access and the port, built for their tests with the sanitizers: a read
# or write one byte past a buffer, or an overflow, fails there at once, not when glibc happens to
# notice. The whole build is sanitized, the test programs too. No packages are made of it.
option(QUORVANE_SANITIZE "Build the toggle's and the port's tests with AddressSanitizer and UBSan" OFF)
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The port's code as dpkg-buildflags builds a Debian package: checked calls where sizes are
# known, a canary on every frame that holds an array. A packager's own flags (CXXFLAGS) win,
# and an unoptimised build has no checked calls to make.
if(NOT QUORVANE_SANITIZE)
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    target_compile_definitions(product INTERFACE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:_FORTIFY_SOURCE=2>)
  endif()
  if(NOT CMAKE_CXX_FLAGS MATCHES "stack-protector")
    target_compile_options(product INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fstack-protector-strong>)
  endif()
endif()
# 64-bit file offsets and times on a 32-bit Linux too (armhf, i386), so that an archive of
# 2 GiB or more is toggled there as well; on 64-bit Linux they change nothing.
target_compile_definitions(platform PUBLIC _FILE_OFFSET_BITS=64 _TIME_BITS=64)

# What the port says of a run, a plain function of the run's result, and how it names files:
# tested on their own.
add_library(port_report STATIC shell/linux/port_report.cpp shell/linux/quote.cpp)
target_include_directories(port_report PUBLIC shell/linux)
target_link_libraries(port_report PUBLIC platform PRIVATE product)
add_executable(quorvane shell/linux/main_posix.cpp shell/linux/desktop_box.cpp)
# Linked as Debian links: against the system's shared C and C++ libraries, so that their
# security updates reach it, position-independent (Debian's compiler makes PIE by default),
# with its relocations read-only and bound at start. The benchmark's floor is linked the same
# way, so that both pay the same start. Left with its symbols: the package step strips it.
set(port_link_options -Wl,-z,relro,-z,now)
target_link_options(quorvane PRIVATE ${port_link_options})
target_include_directories(quorvane PRIVATE ${generated_dir})
target_link_libraries(quorvane PRIVATE port_report product)
# The port throws nothing. Where memory runs out, it says so and exits (MemoryExhausted).
target_compile_options(port_report PRIVATE ${no_exceptions})
target_compile_options(quorvane PRIVATE ${no_exceptions})

include(GNUInstallDirs)
# The port's words in other languages: its catalogues, and the template they are made from.
add_subdirectory(po)

if(NOT QUORVANE_SANITIZE)
  # Installed as a Unix tool is: the binary, its manual page and its bash completion (the port);
  # as Debian lays them out, its copyright and changelog (debian); as Fedora and Arch lay it out,
  # its licence (licence). Each package takes its own (package_layouts.cmake).
  set(doc_dir ${CMAKE_BINARY_DIR}/doc)
  # The manual is dated as the changelog's latest entry, where the date is written once.
  file(STRINGS resources/changelog changelog_signature REGEX "^ -- " LIMIT_COUNT 1)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(changelog_signature MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    list(FIND month_names ${CMAKE_MATCH_2} month)
  endif()
  if(NOT DEFINED month OR month EQUAL -1)
    message(FATAL_ERROR "resources/changelog: its latest entry has no date")
  endif()
  math(EXPR month "${month} + 1")
  string(REGEX REPLACE "^([0-9])$" "0\\1" month ${month})
  string(REGEX REPLACE "^([0-9])$" "0\\1" day ${day})
  set(QUORVANE_MANUAL_DATE ${year}-${month}-${day})
  configure_file(resources/quorvane.1.in ${generated_dir}/quorvane.1 @ONLY)
  configure_file(resources/copyright.in ${generated_dir}/copyright @ONLY)
  configure_file(resources/changelog ${generated_dir}/changelog COPYONLY)
  foreach(page quorvane.1 changelog)
    # Compressed as Debian's policy asks, with no name or time in the header.
    add_custom_command(OUTPUT ${doc_dir}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
      COMMAND gzip -9nc ${generated_dir}/${page} > ${doc_dir}/${page}.gz
      DEPENDS ${generated_dir}/${page} VERBATIM)
  endforeach()
  add_custom_target(docs ALL DEPENDS ${doc_dir}/quorvane.1.gz ${doc_dir}/changelog.gz)
  install(TARGETS quorvane COMPONENT port)
  install(FILES resources/quorvane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quorvane COMPONENT port)
  # A plain install (cmake --install) takes the manual page as written, as each distribution
  # compresses pages in a step of its own, and the licence, and nothing of Debian's. The
  # packages made here take the page compressed, as Debian's policy asks, and each its own
  # licence files (package_layouts.cmake).
  install(FILES ${generated_dir}/quorvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
  install(FILES ${doc_dir}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT packaged_manual
          EXCLUDE_FROM_ALL)
  install(FILES ${generated_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvane
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/quorvane COMPONENT licence)
  # The README, as Fedora's and Arch's recipes take it for the package's documentation.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvane COMPONENT readme EXCLUDE_FROM_ALL)

  # A .deb of the tree under /usr, a .tar.gz of it in one folder of its own without what only
  # Debian reads, and an RPM; and, from the RPM's tree, an Arch package (cmake/arch_package.cmake).
  # The same sources give the same bytes (cmake/reproducible_packages.cmake).
  set(CPACK_GENERATOR DEB TGZ RPM)
  # One package of each kind, of the components its layout takes.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_layouts.cmake)
  set(CPACK_PACKAGE_NAME quorvane)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_FILE_NAME ${tarball_name})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_CONTACT "The Quorvane authors <authors@quorvane.example>")
  set(CPACK_PACKAGE_VENDOR "The Quorvane authors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch the host application's popups off and on")
  # The archive goes unnamed: rpmlint's spelling check knows no such word as its name.
  set(CPACK_PACKAGE_DESCRIPTION "quorvane toggles the marker byte at offset 700 of the host application's data
archive between 0x00 (popups on) and 0x64 (popups off), for a host run under
Wine. No other byte and not the length ever change; --status says what the
marker holds without changing it.")
  set(CPACK_PACKAGE_HOMEPAGE_URL https://quorvane.example/)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Control files as Debian's policy has them, whatever the builder's umask. The folders are
  # made 0755 by the step before packing (reproducible_packages.cmake).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # What the binary needs of the system's libraries, as dpkg-shlibdeps reads it. For another
  # processor it reads them from Debian's own packages for it, unpacked by scripts/deps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    set(QUORVANE_TARGET_RUNTIME "" CACHE PATH "Debian's C and C++ library packages for the target, unpacked")
    file(GLOB_RECURSE runtime_libraries ${QUORVANE_TARGET_RUNTIME}/*.so.*)
    list(FILTER runtime_libraries INCLUDE REGEX "/lib[^/]*\\.so(\\.[0-9]+)+$")
    if(NOT runtime_libraries)
      message(FATAL_ERROR "No libraries of Debian's packages for ${CMAKE_SYSTEM_PROCESSOR} in '${QUORVANE_TARGET_RUNTIME}'"
                          " (QUORVANE_TARGET_RUNTIME): scripts/deps fetches them")
    endif()
    list(TRANSFORM runtime_libraries REPLACE "/[^/]*$" "")
    list(REMOVE_DUPLICATES runtime_libraries)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${runtime_libraries})
  endif()
  # What shows its box when it is started from a desktop, or its notification where none of
  # them is there; it runs without any of them.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog | x11-utils | libnotify-bin")

  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The RPM, as Fedora's guidelines ask: a capitalised summary, the licence's SPDX name, what it
  # needs of the system's libraries found by rpmbuild in the binary, no standard folder owned,
  # and the changelog in rpm's own form, made from the Debian one. Its build time, host and file
  # dates are the packages' date, so that the same sources give the same bytes.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_RPM_PACKAGE_SUMMARY "Switch the host application's popups off and on")
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  # Fedora reads no group; rpm wants one.
  set(CPACK_RPM_PACKAGE_GROUP Applications/System)
  set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
  # Weak dependencies, as the .deb's suggestions and the Arch package's optional ones.
  set(CPACK_RPM_PACKAGE_SUGGESTS "zenity, kdialog, xmessage, libnotify")
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
      /usr/share/bash-completion/completions /usr/share/licenses /usr/share/locale)
  # Each catalogue marked with its language, as rpm's %find_lang marks them (pt for pt_BR): a
  # system that installs only some languages (%_install_langs) leaves the others out. The
  # licence marked as the licence, as Fedora's recipe marks it with %license.
  foreach(language IN LISTS QUORVANE_LANGUAGES)
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/locale/${language}
         /usr/share/locale/${language}/LC_MESSAGES)
    string(REGEX REPLACE "_.*" "" marked ${language})
    list(APPEND CPACK_RPM_USER_FILELIST "%lang(${marked}) /usr/share/locale/${language}/LC_MESSAGES/quorvane.mo")
  endforeach()
  list(APPEND CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/quorvane/LICENSE")
  set(rpm_changelog ${generated_dir}/rpm-changelog)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/rpm_changelog.py
                          ${CMAKE_CURRENT_SOURCE_DIR}/resources/changelog ${rpm_changelog} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS resources/changelog cmake/rpm_changelog.py)
  set(CPACK_RPM_CHANGELOG_FILE ${rpm_changelog})
  # rpmbuild's own steps after the install are left out: the port is stripped already
  # (reproducible_packages.cmake), the same binary as in the other packages. No link from the
  # build id either: rpm 4.18 makes one for CPack's recipe and 4.20 none, and the package's
  # files would then depend on the builder's rpm.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define __os_install_post %{nil}")
  # Fedora's recipe, for a packager or a COPR build that starts from the source release: it
  # says what the release's RPM says, and builds it with rpmbuild's own steps.
  file(READ ${rpm_changelog} QUORVANE_RPM_CHANGELOG)
  string(STRIP "${QUORVANE_RPM_CHANGELOG}" QUORVANE_RPM_CHANGELOG)
  configure_file(packaging/quorvane.spec.in ${CMAKE_BINARY_DIR}/quorvane.spec @ONLY)
  set(CPACK_QUORVANE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR})
  set(CPACK_QUORVANE_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_QUORVANE_STRIP ${CMAKE_STRIP})
  set(CPACK_QUORVANE_ARCH_PACKAGE ${arch_name})
  # A release key signs the RPM (rpmsign) and the Arch package (a detached .sig beside it, as
  # pacman reads it). Given at configure time or in the environment when packaging.
  set(QUORVANE_SIGN_GPG_KEY "" CACHE STRING "OpenPGP key (its fingerprint, in the builder's GnuPG keyring) that signs the RPM and the Arch package")
  set(CPACK_QUORVANE_GPG_KEY ${QUORVANE_SIGN_GPG_KEY})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/reproducible_packages.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/reproducible_packages.cmake)
  include(CPack)
endif()
