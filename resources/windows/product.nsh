; Who the program is and where its pieces go: the names the setup program,
; the uninstaller and their tests share.
!define QV_PRODUCT "Quarvelin VPN"
!define QV_PUBLISHER "quarvelin"
; The program's identifier: its key under Uninstall, and the name of its
; web-view data folder in each user's local application data.
!define QV_APP_ID "me.quarvelin.vpn"
!define QV_PROGRAM "quarvelin-vpn.exe"
!define QV_UNINSTALLER "uninstall.exe"
!define QV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${QV_APP_ID}"
; The folder in each user's roaming application data that holds the saved
; sign-in.
!define QV_SESSION_FOLDER "quarvelin-vpn"
; Started with it, the program signs out, stops the tunnel service and
; deletes the saved sign-in, then exits; it opens no window.
!define QV_CLEANUP_ARG "--uninstall-cleanup"
