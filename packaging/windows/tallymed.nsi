; The Windows installer of Tallymed: a per-user install (no administrator rights), a Start-menu entry,
; an uninstaller that keeps the pharmacy's data unless asked, and an upgrade that installs over the
; previous version in place.
;
; Built by scripts/windows/package.ps1 on Windows after the install step, or anywhere NSIS runs:
;   makensis -DVERSION=1.0.0 -DSTAGE_DIR=<installed files> -DOUT_FILE=<installer.exe> tallymed.nsi
; STAGE_DIR holds what `cmake --install` put there: tallymed.exe, tallymed-admin.exe and the DLLs and
; Qt plugins that windeployqt and vcpkg copied beside them.

Unicode true
!include "MUI2.nsh"
!include "FileFunc.nsh"

!ifndef VERSION
  !error "VERSION is not defined: pass -DVERSION=x.y.z (the project's version)"
!endif
!ifndef STAGE_DIR
  !error "STAGE_DIR is not defined: pass -DSTAGE_DIR=<folder of the installed program>"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "tallymed-${VERSION}-setup.exe"
!endif

!define PRODUCT "Tallymed"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallymed"
; Where the program keeps its database (QStandardPaths::AppDataLocation for organisation and
; application "Tallymed"): the uninstaller leaves it unless the user ticks the box.
!define DATA_DIR "$APPDATA\Tallymed\Tallymed"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the previous version is, even if the user had chosen another folder.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tallymed"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\tallymed.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; A running Tallymed holds its files open; an upgrade over it would leave a mix of versions.
  FindWindow $0 "" "tallymed"
  StrCmp $0 0 +3
    MessageBox MB_OK|MB_ICONEXCLAMATION "Close Tallymed before installing this version."
    Abort
FunctionEnd

; The uninstaller removes the program folder whole, so the installer only takes a folder that is new,
; empty, or an earlier Tallymed's: never a folder that already holds someone's other files.
Function .onVerifyInstDir
  IfFileExists "$INSTDIR\tallymed.exe" accept
  FindFirst $0 $1 "$INSTDIR\*.*"
  loop:
    StrCmp $1 "" done
    StrCmp $1 "." next
    StrCmp $1 ".." next
    FindClose $0
    Abort
  next:
    FindNext $0 $1
    Goto loop
  done:
  FindClose $0
  accept:
FunctionEnd

Section "Tallymed" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; Files of the previous version that this one no longer ships would linger: the program folder is
  ; ours alone (the data lives elsewhere), so it is emptied before the new files go in.
  RMDir /r "$INSTDIR\plugins"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\printsupport"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\networkinformation"
  File /r "${STAGE_DIR}\*.*"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tallymed.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tallymed"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tallymed.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Tallymed" UnSecProgram
  SectionIn RO
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked by default: removing the program never removes the pharmacy's sales, stock and users by
; accident. Backups the pharmacy wrote elsewhere are never touched.
Section /o "un.Also delete the pharmacy's data (database, settings, sales history)" UnSecData
  RMDir /r "${DATA_DIR}"
  RMDir "$APPDATA\Tallymed"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "The program files and the Start-menu entry."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "Deletes ${DATA_DIR}. Leave this unticked to keep the database for a reinstall."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
