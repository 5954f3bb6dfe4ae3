; The Kestrun installers, one script for both widths: they install
; Kestrun's Windows programs and documentation into Program Files\Kestrun,
; start kestrun.exe at every login, and register the uninstaller under
; Add/Remove Programs. The uninstaller takes away exactly what the installer
; put there; the card driver's own values (SYSTEM\...\Services\Korel40,
; SOFTWARE\Zorvex) are the driver's and stay.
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
;          -DSOURCE_DIR=<tree> -DOUT_FILE=<path of the installer> kestrun.nsi

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef BIN_DIR
  !error "BIN_DIR is not defined"
!endif
!ifndef SOURCE_DIR
  !error "SOURCE_DIR is not defined"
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

!define PRODUCT "Kestrun"
!define PUBLISHER "The Kestrun developers"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define CHOOSE_ENTRY "Choose Kestrun sound bank"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrun"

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
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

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
  File "/oname=README.txt" "${SOURCE_DIR}\README.md"
  SetOutPath "$INSTDIR\docs"
  File "${SOURCE_DIR}\docs\configuration.md"
  File "${SOURCE_DIR}\docs\card-image.md"
  File "${SOURCE_DIR}\docs\reliability.md"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The window that chooses the bank, for every user of the machine.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${CHOOSE_ENTRY}.lnk" \
    "$INSTDIR\kestrun-choose.exe"

  ; At every login, as the XDG autostart entry does on Linux desktops.
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\kestrun.exe"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kestrun.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; File by file, never the folder's whole content: what a user put into
  ; the folder stays, and the folder goes only when it is empty.
  Delete "$INSTDIR\kestrun.exe"
  Delete "$INSTDIR\kestrun-card.exe"
  Delete "$INSTDIR\kestrun-bank.exe"
  Delete "$INSTDIR\kestrun-choose.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\docs\configuration.md"
  Delete "$INSTDIR\docs\card-image.md"
  Delete "$INSTDIR\docs\reliability.md"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${CHOOSE_ENTRY}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
