# Installation of what the programs' own fragments do not install: kestrun's
# manual page, and (at install time, see packaging/system_files.cmake) the
# autostart entry that loads the bank at login and the folders of the
# configuration and of the emulated cards. The programs and the tools'
# manual pages are installed beside their targets.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/kestrun.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/system_files.cmake)
