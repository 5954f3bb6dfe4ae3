# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, packaging/CMakeLists.txt) once every
# component is installed into its staging folder and before the packages are
# made: adds to each package tree what a Debian package holds and
# `cmake --install` does not install.
#   usr/share/doc/PACKAGE/copyright     this folder's copyright, as it is;
#   usr/share/doc/PACKAGE/changelog.gz  this folder's changelog, compressed;
#   usr/share/man/*/*.N.gz              the manual pages, compressed in place.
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

  file(GLOB_RECURSE _kestrun_pages LIST_DIRECTORIES false
       ${_kestrun_tree}/usr/share/man/*)
  foreach(_kestrun_page IN LISTS _kestrun_pages)
    if(NOT _kestrun_page MATCHES "\\.gz$")
      _kestrun_gzip_in_place(${_kestrun_page})
    endif()
  endforeach()
endforeach()
