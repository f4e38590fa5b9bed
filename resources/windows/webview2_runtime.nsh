; The program shows its page in Microsoft's Edge WebView2 runtime, which
; Windows 11 brings along and older systems may lack. Setup does not install
; it (that needs a download); it tells the user where to get it and goes on,
; and the program says so again when it starts without it.

; The runtime's client key of Edge's updater; "pv" is its installed version.
!define QV_WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define QV_WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

; Out: $0, the installed runtime's version, or "" when there is none.
Function WebView2RuntimeVersion
  ; Machine-wide (the updater is a 32-bit program), then for this user alone.
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${QV_WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${QV_WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Function TellIfWebView2RuntimeMissing
  Push $0
  Call WebView2RuntimeVersion
  ${If} $0 == ""
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed: get it from ${QV_WEBVIEW2_URL}"
    MessageBox MB_OK|MB_ICONINFORMATION \
      "${QV_PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from$\r$\n${QV_WEBVIEW2_URL}$\r$\n$\r$\nSetup goes on now; ${QV_PRODUCT} reminds you when it starts without the runtime." \
      /SD IDOK
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $0 found."
  ${EndIf}
  Pop $0
FunctionEnd
