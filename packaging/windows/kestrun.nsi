; The Kestrun installers, one script for both widths, with the pages of the
; NSIS Modern UI (welcome, licence, folder, Start-menu folder, install,
; finish): they install Kestrun's Windows programs, its Windows README, its
; licence and documentation into Program Files\Kestrun, start kestrun.exe at
; every login, make a Start-menu folder (the chooser, the README, the
; uninstaller), register kestrun.exe as the Event Log source Kestrun, and
; register the uninstaller under Add/Remove Programs. The uninstaller takes
; away exactly what the installer put there; the card driver's own values
; (SYSTEM\...\Services\Korel40, SOFTWARE\Zorvex) are the driver's and stay.
;
;   ARCH=x86  kestrun-setup-x86.exe: a 32-bit installer with the 32-bit
;             programs, for the 32-bit Windows (XP SP3 and later) that the
;             card's own 32-bit kernel driver runs on; 32-bit Program Files
;             and registry view (those of a 32-bit Windows).
;   ARCH=x64  kestrun-setup-x64.exe: a 64-bit installer with the 64-bit
;             programs (Windows XP x64 and later); 64-bit Program Files and
;             registry view.
;
; makensis -DARCH=x86|x64 -DVERSION=1.0.0 -DBIN_DIR=<folder of the .exe>
;          -DSOURCE_DIR=<tree> -DLICENSE_FILE=<the licence with CRLF>
;          -DOUT_FILE=<path of the installer> kestrun.nsi

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef BIN_DIR
  !error "BIN_DIR is not defined"
!endif
!ifndef SOURCE_DIR
  !error "SOURCE_DIR is not defined"
!endif
!ifndef LICENSE_FILE
  !error "LICENSE_FILE is not defined"
!endif
!ifndef ARCH
  !error "ARCH is not defined (x86 or x64)"
!endif
!if "${ARCH}" != "x86"
!if "${ARCH}" != "x64"
  !error "ARCH is ${ARCH}, not x86 or x64"
!endif
!endif
!ifndef OUT_FILE
  !define OUT_FILE "kestrun-setup-${ARCH}.exe"
!endif

!include "x64.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Kestrun"
; The maintainers, as the Debian packages name them.
!define PUBLISHER "Kestrun maintainers"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define CHOOSE_ENTRY "Choose Kestrun sound bank"
!define README_ENTRY "Kestrun README"
!define UNINSTALL_ENTRY "Uninstall Kestrun"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrun"
; Where the installer keeps the Start-menu folder chosen, for the uninstaller.
!define PRODUCT_KEY "Software\Kestrun"
; kestrun.exe reports each run to the Application log under this source; its
; message table is in kestrun.exe itself.
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrun"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
Unicode true
!if "${ARCH}" == "x64"
  ; A 64-bit installer for 64-bit programs (and one that a 64-bit-only Wine
  ; runs).
  Target amd64-unicode
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  ; A 32-bit installer for 32-bit programs.
  Target x86-unicode
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${PUBLISHER}; MIT licence"

Var StartMenuFolder

!define MUI_ICON "${SOURCE_DIR}\packaging\windows\kestrun.ico"
!define MUI_UNICON "${SOURCE_DIR}\packaging\windows\kestrun.ico"
!define MUI_ABORTWARNING
; The installation's details stay until Next, as the uninstallation's do.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
BrandingText "${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}, which loads the user sound bank into the RAM of the Zorvex card at every login.$\r$\n$\r$\nThe card's driver should be installed first: without it, ${PRODUCT} does nothing.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_STARTMENUPAGE_DEFAULTFOLDER "${PRODUCT}"
!define MUI_STARTMENUPAGE_REGISTRY_ROOT HKLM
!define MUI_STARTMENUPAGE_REGISTRY_KEY "${PRODUCT_KEY}"
!define MUI_STARTMENUPAGE_REGISTRY_VALUENAME "Start Menu Folder"
!insertmacro MUI_PAGE_STARTMENU Kestrun $StartMenuFolder
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrun-choose.exe"
!define MUI_FINISHPAGE_RUN_TEXT "${CHOOSE_ENTRY} now"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; The programs start on Windows XP with Service Pack 3 and later (on
  ; XP x64 and later for the 64-bit ones, which a 64-bit installer needs
  ; anyway).
  ${If} ${IsWinXP}
  ${AndIf} ${AtMostServicePack} 2
  ${OrIfNot} ${AtLeastWinXP}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs Windows XP with Service Pack 3 or a later Windows." /SD IDOK
    Abort
  ${EndIf}
!if "${ARCH}" == "x64"
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} for 64-bit Windows needs a 64-bit Windows. On a 32-bit Windows, take kestrun-setup-x86.exe." /SD IDOK
    Abort
  ${EndIf}
  ; The programs are 64-bit: the 64-bit registry and Program Files.
  SetRegView 64
  StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
!else
  ; The card's own driver is a 32-bit kernel driver, which a 64-bit Windows
  ; does not load.
  ${If} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "This is ${PRODUCT} for 32-bit Windows, and this Windows is 64-bit. Take kestrun-setup-x64.exe, the installer for 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ; The programs are 32-bit: the registry and Program Files that a 32-bit
  ; program and Windows read.
  SetRegView 32
  StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
!endif
FunctionEnd

Function un.onInit
!if "${ARCH}" == "x64"
  SetRegView 64
!else
  SetRegView 32
!endif
FunctionEnd

Section "Kestrun"
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\kestrun.exe"
  File "${BIN_DIR}\kestrun-card.exe"
  File "${BIN_DIR}\kestrun-bank.exe"
  File "${BIN_DIR}\kestrun-choose.exe"
  File "${SOURCE_DIR}\packaging\windows\README.txt"
  File "/oname=LICENSE.txt" "${LICENSE_FILE}"
  SetOutPath "$INSTDIR\docs"
  File "${SOURCE_DIR}\docs\configuration.md"
  File "${SOURCE_DIR}\docs\card-image.md"
  File "${SOURCE_DIR}\docs\reliability.md"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The window that chooses the bank, the README and the uninstaller, for
  ; every user of the machine, in the folder chosen (Kestrun unless changed).
  SetShellVarContext all
  !insertmacro MUI_STARTMENU_WRITE_BEGIN Kestrun
    CreateDirectory "$SMPROGRAMS\$StartMenuFolder"
    CreateShortCut "$SMPROGRAMS\$StartMenuFolder\${CHOOSE_ENTRY}.lnk" \
      "$INSTDIR\kestrun-choose.exe"
    CreateShortCut "$SMPROGRAMS\$StartMenuFolder\${README_ENTRY}.lnk" \
      "$INSTDIR\README.txt"
    CreateShortCut "$SMPROGRAMS\$StartMenuFolder\${UNINSTALL_ENTRY}.lnk" \
      "$INSTDIR\uninstall.exe"
  !insertmacro MUI_STARTMENU_WRITE_END

  ; kestrun.exe as the source of its events in the Application log: the
  ; Event Viewer takes the events' texts from kestrun.exe's message table.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\kestrun.exe"
  ; Errors, warnings and information.
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7

  ; At every login, as the XDG autostart entry does on Linux desktops.
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\kestrun.exe"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  ; The uninstaller carries the Kestrun icon.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\uninstall.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size on disk, in KB, as the installation folder has it now.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; File by file, never the folder's whole content: what a user put into
  ; the folder stays, and the folder goes only when it is empty.
  Delete "$INSTDIR\kestrun.exe"
  Delete "$INSTDIR\kestrun-card.exe"
  Delete "$INSTDIR\kestrun-bank.exe"
  Delete "$INSTDIR\kestrun-choose.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\docs\configuration.md"
  Delete "$INSTDIR\docs\card-image.md"
  Delete "$INSTDIR\docs\reliability.md"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  !insertmacro MUI_STARTMENU_GETFOLDER Kestrun $StartMenuFolder
  Delete "$SMPROGRAMS\$StartMenuFolder\${CHOOSE_ENTRY}.lnk"
  Delete "$SMPROGRAMS\$StartMenuFolder\${README_ENTRY}.lnk"
  Delete "$SMPROGRAMS\$StartMenuFolder\${UNINSTALL_ENTRY}.lnk"
  RMDir "$SMPROGRAMS\$StartMenuFolder"

  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
