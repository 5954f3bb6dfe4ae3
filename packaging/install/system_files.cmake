# Run by `cmake --install` (install(SCRIPT) in docs/CMakeLists.txt), where
# CMAKE_INSTALL_PREFIX is the prefix being installed to, whatever the build
# was configured with; and by CPack when it stages the kestrun package, with
# the prefix /usr below DESTDIR (packaging/CMakeLists.txt), so that the
# package holds these files and folders itself.
#
# kestrun reads /etc/kestrun/registry.reg and the cards in
# /var/lib/kestrun/devices, and desktops start what /etc/xdg/autostart holds,
# wherever the programs themselves lie. So for the system prefixes (/usr,
# /usr/local) these go to /etc and /var/lib; under any other prefix (a
# staging tree, a folder of one's own) they stay below the prefix, as
# PREFIX/etc and PREFIX/var/lib. DESTDIR, when set, goes before all of them.
string(REGEX REPLACE "/+$" "" _kestrun_prefix "${CMAKE_INSTALL_PREFIX}")
if(_kestrun_prefix STREQUAL "" OR _kestrun_prefix STREQUAL "/usr" OR
   _kestrun_prefix STREQUAL "/usr/local")
  set(_kestrun_etc /etc)
  set(_kestrun_var_lib /var/lib)
else()
  set(_kestrun_etc ${_kestrun_prefix}/etc)
  set(_kestrun_var_lib ${_kestrun_prefix}/var/lib)
endif()

# file(INSTALL) puts DESTDIR in front and lists the file in the manifest.
file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/../kestrun.desktop
     DESTINATION ${_kestrun_etc}/xdg/autostart)

# Empty folders, made when missing; what is in them is never touched. Each
# folder this made (a parent of its own included) is listed, one a line, in
# KESTRUN_INSTALL_FOLDERS (the build's install_folders.txt, set by
# docs/CMakeLists.txt), so that `make uninstall` removes it again once it is
# empty; a folder that was there is not listed. Without DESTDIR only: a
# staged tree is not uninstalled.
set(_kestrun_made "")
foreach(_kestrun_dir ${_kestrun_etc}/kestrun ${_kestrun_var_lib}/kestrun
                     ${_kestrun_var_lib}/kestrun/devices)
  set(_kestrun_target "$ENV{DESTDIR}${_kestrun_dir}")
  if(IS_DIRECTORY "${_kestrun_target}")
    message(STATUS "Up-to-date: ${_kestrun_target}")
  else()
    message(STATUS "Installing: ${_kestrun_target}")
    file(MAKE_DIRECTORY "${_kestrun_target}")
    string(APPEND _kestrun_made "${_kestrun_dir}\n")
  endif()
endforeach()
if(KESTRUN_INSTALL_FOLDERS AND "$ENV{DESTDIR}" STREQUAL "")
  # Kept from an earlier install of the same build: those folders are still
  # this build's to remove.
  file(APPEND "${KESTRUN_INSTALL_FOLDERS}" "${_kestrun_made}")
endif()
