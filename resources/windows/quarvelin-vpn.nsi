; The Windows setup program: installs Quarvelin VPN for every user of the
; machine, registers it under the machine's Uninstall key, and uninstalls it
; again, running the program's own clean-up on the way out (it signs out at
; the service and stops the tunnel service).
;
; Made by scripts/package-windows (the Windows build tree's `setup` target):
;
;   makensis -DQV_VERSION=0.15.20 -DQV_PROGRAM_DIR=<folder holding
;            quarvelin-vpn.exe and WebView2Loader.dll> -DQV_OUTFILE=<setup.exe>
;            quarvelin-vpn.nsi
;
; Command line of the setup program: /S installs silently; /D=FOLDER (last,
; unquoted) installs there. Of the uninstaller: /S uninstalls silently;
; /REMOVESETTINGS also removes the user's own settings (what the "Remove my
; settings" box does).

; The program is 64-bit, and so must its setup be: a 32-bit one would see the
; 32-bit registry and Program Files, and Debian's wine64 runs no 32-bit
; program at all.
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef QV_VERSION
  !error "QV_VERSION: the project's version (say -DQV_VERSION=0.15.20)"
!endif
!ifndef QV_PROGRAM_DIR
  !error "QV_PROGRAM_DIR: the build folder holding quarvelin-vpn.exe and WebView2Loader.dll"
!endif
!ifndef QV_OUTFILE
  !define QV_OUTFILE "quarvelin-vpn-${QV_VERSION}-setup.exe"
!endif

!include "product.nsh"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "running_program.nsh"
!include "webview2_runtime.nsh"

Name "${QV_PRODUCT}"
OutFile "${QV_OUTFILE}"
InstallDir "$PROGRAMFILES64\${QV_PRODUCT}"
; An installed copy is updated where it is.
InstallDirRegKey HKLM "${QV_UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
; Uninstalling needs no space; the components page need not say so.
SpaceTexts none
BrandingText "${QV_PRODUCT} ${QV_VERSION}"

VIProductVersion "${QV_VERSION}.0"
VIFileVersion "${QV_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${QV_PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${QV_PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${QV_PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright ${QV_PUBLISHER}"

!define MUI_ICON "${__FILEDIR__}\..\icons\quarvelin-vpn.ico"
!define MUI_UNICON "${__FILEDIR__}\..\icons\quarvelin-vpn.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${__FILEDIR__}\license.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Everything machine-wide: Program Files, the all-users Start menu, the
; 64-bit registry.
Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "-Program"
  ; Files of a running program cannot be replaced.
  Call CloseRunningProgram

  SetOutPath "$INSTDIR"
  File "${QV_PROGRAM_DIR}\${QV_PROGRAM}"
  File "${QV_PROGRAM_DIR}\WebView2Loader.dll"
  File "/oname=LICENSE.txt" "${__FILEDIR__}\license.txt"
  WriteUninstaller "$INSTDIR\${QV_UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${QV_PRODUCT}.lnk" "$INSTDIR\${QV_PROGRAM}" "" "$INSTDIR\${QV_PROGRAM}" 0

  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "DisplayName" "${QV_PRODUCT}"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "DisplayVersion" "${QV_VERSION}"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "Publisher" "${QV_PUBLISHER}"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${QV_PROGRAM},0"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${QV_UNINSTALLER}"'
  WriteRegStr HKLM "${QV_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${QV_UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${QV_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "-WebView2 runtime"
  Call TellIfWebView2RuntimeMissing
SectionEnd

Section "un.${QV_PRODUCT}" SecProgram
  SectionIn RO
  Call un.CloseRunningProgram

  ; The program signs out at the service, stops the tunnel service and
  ; forgets the saved sign-in. Whatever it manages, the uninstall goes on:
  ; its exit code is not read, and a missing program is passed over.
  DetailPrint "Signing out and stopping the tunnel..."
  ClearErrors
  ExecWait '"$INSTDIR\${QV_PROGRAM}" ${QV_CLEANUP_ARG}' $0
  ClearErrors

  Delete "$INSTDIR\${QV_PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\${QV_UNINSTALLER}"
  ; Only when empty: never what someone else put there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${QV_PRODUCT}.lnk"
  DeleteRegKey HKLM "${QV_UNINSTALL_KEY}"

  ; The saved sign-in's folder, once the clean-up has emptied it.
  SetShellVarContext current
  RMDir "$APPDATA\${QV_SESSION_FOLDER}"
  SetShellVarContext all
SectionEnd

Section /o "un.Remove my settings" SecRemoveSettings
  ; The uninstalling user's own data: what the web view stores for the page
  ; (its saved choices) and the folder of the saved sign-in.
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${QV_APP_ID}"
  RMDir /r "$APPDATA\${QV_SESSION_FOLDER}"
  SetShellVarContext all
SectionEnd

; After the sections: it names one.
Function un.onInit
  SetShellVarContext all
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecRemoveSettings}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} \
    "Signs out, stops the tunnel and removes ${QV_PRODUCT} from this computer."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecRemoveSettings} \
    "Also deletes your own ${QV_PRODUCT} settings: what the program remembers for you, such as the locations you chose last."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
