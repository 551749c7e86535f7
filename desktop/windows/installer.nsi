; The Windows installer of Varleto (tools/build-windows runs makensis):
; per-user (the default, no administrator) or for all users, a Start-menu
; shortcut, an entry in Apps & features with its uninstaller. /S installs
; and uninstalls silently, /D=FOLDER chooses the folder, /AllUsers and
; /CurrentUser the mode. A new version goes where the installed one is, in
; its mode. The programs start without elevation (the manifest's asInvoker):
; only an install for all users, chosen on the page or found installed, asks
; for administrator rights, by starting the installer again elevated. The
; uninstaller removes what was installed and leaves the record
; (%APPDATA%\Varleto).
; Given by the build: VERSION, SOURCE (build-windows/varleto), OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define NAME "Varleto"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varleto"

Name "${NAME}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION}"
; The game's icon on both programs (MUI2 sets the icons from these).
!define MUI_ICON "${SOURCE}\..\game\generated\varleto.ico"
!define MUI_UNICON "${SOURCE}\..\game\generated\varleto.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence; with x264, GPL v2 or later"

; Per user: %LOCALAPPDATA%\Programs\Varleto; for all users (chosen on the
; page, or /AllUsers): Program Files\Varleto. An installed copy's folder
; (the uninstall entry's InstallLocation, per user first) is the default,
; and an installed copy for all users makes that the mode.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_FUNCTION PerUserFolder
!define MULTIUSER_INSTALLMODE_UNFUNCTION un.PerUserFolder
!include "MUI2.nsh"
!include "MultiUser.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"
; MultiUser's level Highest asks Windows for elevation on every
; administrator's account; this one asks for none (asInvoker), and the
; installer asks for it itself when all users is chosen (Elevate below).
RequestExecutionLevel user

!insertmacro MUI_PAGE_LICENSE "${SOURCE}\licences\README.txt"
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\varleto.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; MultiUser sets the folder of the mode (per user: the known folder
; UserProgramFiles, %LOCALAPPDATA%\Programs); a folder given with /D= is
; kept whatever the mode.
Var ChosenFolder
Function PerUserFolder
  ${If} $ChosenFolder != ""
    StrCpy $INSTDIR $ChosenFolder
  ${EndIf}
FunctionEnd
Function un.PerUserFolder
FunctionEnd

; Starts PROGRAM elevated with PARAMETERS and ends this one; back with an
; error (declined or failed) it goes on where it was.
!macro Elevate PROGRAM PARAMETERS
  ClearErrors
  ExecShell "runas" "${PROGRAM}" "${PARAMETERS}"
  ${IfNot} ${Errors}
    Quit
  ${EndIf}
!macroend

; Started without administrator rights where they are needed (/AllUsers, or
; a copy for all users installed and none for this user): again, elevated.
; The uninstaller runs from a copy of itself in the temporary folder: the
; one elevated is the installed uninstaller, which copies itself again.
!macro ElevateWhereNeeded UN UNF
  UserInfo::GetAccountType
  Pop $0
  ${${UNF}GetParameters} $1
  ${If} $0 != "Admin"
  ${AndIf} $0 != "Power"
    ${${UN}StrStr} $2 $1 "/CurrentUser"
    ${${UN}StrStr} $3 $1 "/AllUsers"
    ReadRegStr $4 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $5 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    StrCpy $7 ""
    ${If} $3 != ""
      StrCpy $7 "needed"
    ${ElseIf} $2$4 == ""
    ${AndIf} $5 != ""
      StrCpy $7 "needed"
    ${EndIf}
    ${If} $7 != ""
      !ifdef __UNINSTALL__
        StrCpy $6 "/AllUsers"
        ${If} ${Silent}
          StrCpy $6 "/AllUsers /S"
        ${EndIf}
        !insertmacro Elevate "$INSTDIR\uninstall.exe" "$6"
      !else
        ${If} $3 == ""
          StrCpy $1 "/AllUsers $1"  ; before /D=, which comes last
        ${EndIf}
        !insertmacro Elevate "$EXEPATH" "$1"
      !endif
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${NAME} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  !insertmacro ElevateWhereNeeded "" ""
  ; /D= given: that folder, whatever the mode.
  StrCpy $ChosenFolder $INSTDIR
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro ElevateWhereNeeded "Un" "un."
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; The mode, for everyone: "for all users" asks for administrator rights
; only when it is chosen, by starting the installer again elevated.
Var ModeAllUsers
Var ModeCurrentUser
Function ModePage
  ${GetParameters} $0
  ${StrStr} $1 $0 "/AllUsers"
  ${If} $1 != ""
    Abort  ; chosen already (and elevated by now)
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Choose Users" "Choose for which users to install ${NAME}."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Install ${NAME} only for you (no administrator rights needed) or for every user of this computer (Windows asks for an administrator)."
  Pop $0
  ${NSD_CreateRadioButton} 10u 32u -10u 12u "Only for &me"
  Pop $ModeCurrentUser
  ${NSD_CreateRadioButton} 10u 48u -10u 12u "For &anyone who uses this computer"
  Pop $ModeAllUsers
  ${If} $MultiUser.InstallMode == "AllUsers"
    ${NSD_Check} $ModeAllUsers
  ${Else}
    ${NSD_Check} $ModeCurrentUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAllUsers $0
  ${If} $0 == ${BST_CHECKED}
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 == "Admin"
    ${OrIf} $1 == "Power"
      Call MultiUser.InstallMode.AllUsers
    ${Else}
      ${GetParameters} $2
      !insertmacro Elevate "$EXEPATH" "/AllUsers $2"
      MessageBox MB_ICONEXCLAMATION "Installing for all users needs an administrator's approval. Approve it, or install only for you."
      Abort
    ${EndIf}
  ${Else}
    Call MultiUser.InstallMode.CurrentUser
  ${EndIf}
FunctionEnd

Section "Varleto"
  SetOutPath "$INSTDIR"
  File "${SOURCE}\varleto.exe"
  File "${SOURCE}\SDL2.dll"
  File "${SOURCE}\README.txt"
  SetOutPath "$INSTDIR\licences"
  File "${SOURCE}\licences\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\varleto.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "The Varleto developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varleto.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\varleto.exe"
  Delete "$INSTDIR\SDL2.dll"
  ; What an older version installed beside them.
  Delete "$INSTDIR\SDL2_mixer.dll"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\licences\varleto.txt"
  Delete "$INSTDIR\licences\SDL2.txt"
  Delete "$INSTDIR\licences\SDL2_mixer.txt"
  Delete "$INSTDIR\licences\copyright.txt"
  Delete "$INSTDIR\licences\README.txt"
  Delete "$INSTDIR\licences\FFmpeg.txt"
  Delete "$INSTDIR\licences\x264.txt"
  Delete "$INSTDIR\licences\libvpx.txt"
  Delete "$INSTDIR\licences\opus.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
