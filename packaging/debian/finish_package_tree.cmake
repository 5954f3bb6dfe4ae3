# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, packaging/CMakeLists.txt) once every
# component is installed into its staging folder and before the packages are
# made: adds to each package tree what a Debian package holds and
# `cmake --install` does not install.
#   usr/share/doc/PACKAGE/copyright     this folder's copyright, as it is;
#   usr/share/doc/PACKAGE/changelog.gz  this folder's changelog, compressed;
#   usr/share/man/*/*.N.gz              the manual pages, compressed in place;
#   usr/share/lintian/overrides/kestrun this folder's lintian-overrides (kestrun).
# The staging folder of component C is CPACK_TEMPORARY_INSTALL_DIRECTORY/C,
# and C is also the package's name. Compression is gzip -9n, without the file
# name and time in the header, so the same sources give the same packages.
find_program(_kestrun_gzip gzip REQUIRED)
set(_kestrun_debian ${CPACK_KESTRUN_DEBIAN_FOLDER})

function(_kestrun_gzip_in_place file)
  execute_process(COMMAND ${_kestrun_gzip} -9nf ${file}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endfunction()

foreach(_kestrun_package IN LISTS CPACK_COMPONENTS_ALL)
  set(_kestrun_tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${_kestrun_package})
  if(NOT IS_DIRECTORY ${_kestrun_tree})
    message(FATAL_ERROR "No staging folder for ${_kestrun_package}: ${_kestrun_tree}")
  endif()

  set(_kestrun_doc ${_kestrun_tree}/usr/share/doc/${_kestrun_package})
  # file(COPY), not file(INSTALL): CPack's DESTDIR is still set here.
  file(COPY ${_kestrun_debian}/copyright ${_kestrun_debian}/changelog
       DESTINATION ${_kestrun_doc}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  _kestrun_gzip_in_place(${_kestrun_doc}/changelog)
  if(_kestrun_package STREQUAL "kestrun")
    file(COPY ${_kestrun_debian}/lintian-overrides
         DESTINATION ${_kestrun_tree}/usr/share/lintian/overrides
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(RENAME ${_kestrun_tree}/usr/share/lintian/overrides/lintian-overrides
         ${_kestrun_tree}/usr/share/lintian/overrides/kestrun)
  endif()

  file(GLOB_RECURSE _kestrun_pages LIST_DIRECTORIES false
       ${_kestrun_tree}/usr/share/man/*)
  foreach(_kestrun_page IN LISTS _kestrun_pages)
    if(NOT _kestrun_page MATCHES "\\.gz$")
      _kestrun_gzip_in_place(${_kestrun_page})
    endif()
  endforeach()
endforeach()

# kestrun-qt's Depends, from dpkg-shlibdeps on its module, as CPack would
# find them. CPack's own run is off for kestrun-qt (packaging/CMakeLists.txt):
# it would also see a shared object below /usr/lib and give the package
# scripts that run ldconfig, which a module loaded by its full path, and
# linked against by nothing, does not need. Set here, the variable reaches
# the DEB generator, which reads this script's variables.
# (CPack reads this script without the project's policies: no IN_LIST.)
list(FIND CPACK_COMPONENTS_ALL kestrun-qt _kestrun_qt_index)
if(NOT _kestrun_qt_index EQUAL -1)
  find_program(_kestrun_shlibdeps dpkg-shlibdeps REQUIRED)
  file(GLOB_RECURSE _kestrun_modules LIST_DIRECTORIES false
       ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/kestrun-qt/usr/lib/*.so)
  if(NOT _kestrun_modules)
    message(FATAL_ERROR "kestrun-qt holds no module")
  endif()
  # dpkg-shlibdeps runs in a source tree's top folder: debian/control.
  set(_kestrun_work ${CPACK_TEMPORARY_INSTALL_DIRECTORY}-shlibdeps)
  file(REMOVE_RECURSE ${_kestrun_work})
  file(WRITE ${_kestrun_work}/debian/control "")
  execute_process(COMMAND ${_kestrun_shlibdeps} -O ${_kestrun_modules}
                  WORKING_DIRECTORY ${_kestrun_work}
                  RESULT_VARIABLE status OUTPUT_VARIABLE substvars
                  ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${_kestrun_work})
  if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${_kestrun_modules} failed: ${errors}")
  endif()
  set(CPACK_DEBIAN_KESTRUN-QT_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()

# What dh_strip takes away beside the symbols: the compilers' notes in
# .comment and .note, which no program reads.
find_program(_kestrun_strip strip REQUIRED)
foreach(_kestrun_package IN LISTS CPACK_COMPONENTS_ALL)
  set(_kestrun_tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${_kestrun_package})
  file(GLOB _kestrun_elves LIST_DIRECTORIES false ${_kestrun_tree}/usr/bin/*)
  file(GLOB_RECURSE _kestrun_libraries LIST_DIRECTORIES false
       ${_kestrun_tree}/usr/lib/*.so)
  foreach(_kestrun_elf IN LISTS _kestrun_elves _kestrun_libraries)
    execute_process(COMMAND ${_kestrun_strip} --remove-section=.comment
                            --remove-section=.note ${_kestrun_elf}
                    RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${_kestrun_elf} failed: ${errors}")
    endif()
  endforeach()
endforeach()
