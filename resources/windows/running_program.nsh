; Closing a running copy of the installed program: its files can be neither
; replaced nor removed while it runs. Only the program in $INSTDIR counts; a
; copy started from anywhere else is left alone.
;
; The program ends the same way whether it is closed or ended here: the
; saved sign-in stays, and so does a tunnel that is up. So it is ended
; outright, which also reaches copies in other users' sessions.

; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
!define QV_PROCESS_ACCESS 0x00101001
!define QV_MAX_PROCESSES 8192

; `asking`: what the user is told before the program is closed.
!macro QV_RUNNING_PROGRAM_FUNCTIONS un asking
  ; $R0 "count" or "end"; out: $R1, how many copies of the program run.
  Function ${un}ForEachRunningProgram
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    Push $9
    StrCpy $R1 0
    StrCpy $9 "$INSTDIR\${QV_PROGRAM}"
    IntOp $2 ${QV_MAX_PROCESSES} * 4
    System::Alloc $2
    Pop $0
    System::Call 'kernel32::K32EnumProcesses(p r0, i r2, *i 0 r1) i .r3'
    ${If} $3 = 0
      StrCpy $1 0
    ${EndIf}
    StrCpy $4 0
    ${DoWhile} $4 < $1
      IntPtrOp $5 $0 + $4
      System::Call '*$5(i .r6)'
      System::Call 'kernel32::OpenProcess(i ${QV_PROCESS_ACCESS}, i 0, i r6) p .r7'
      ${If} $7 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p r7, i 0, w .r8, *i ${NSIS_MAX_STRLEN}) i .r3'
        ${If} $3 <> 0
        ${AndIf} $8 == $9
          IntOp $R1 $R1 + 1
          ${If} $R0 == "end"
            System::Call 'kernel32::TerminateProcess(p r7, i 1) i .r3'
            ; Its files stay locked until it is gone.
            ${If} $3 <> 0
              System::Call 'kernel32::WaitForSingleObject(p r7, i 60000) i'
            ${EndIf}
          ${EndIf}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r7)'
      ${EndIf}
      IntOp $4 $4 + 4
    ${Loop}
    System::Free $0
    Pop $9
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Asks before closing the program (a silent run closes it); "Cancel" stops
  ; before anything has changed.
  Function ${un}CloseRunningProgram
    Push $R0
    Push $R1
    StrCpy $R0 "count"
    Call ${un}ForEachRunningProgram
    ${If} $R1 > 0
      MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "${asking}" /SD IDOK IDOK close
      Abort "${QV_PRODUCT} is still running: nothing was changed."
    close:
      DetailPrint "Closing ${QV_PRODUCT}..."
      StrCpy $R0 "end"
      Call ${un}ForEachRunningProgram
      ; One that would not end (another user's, without the right to end
      ; it) keeps its files: better to stop here than to leave half an
      ; install, which a silent run would otherwise report as done.
      StrCpy $R0 "count"
      Call ${un}ForEachRunningProgram
      ${If} $R1 > 0
        MessageBox MB_OK|MB_ICONSTOP "${QV_PRODUCT} could not be closed. Close it, then try again." /SD IDOK
        Abort "${QV_PRODUCT} could not be closed: nothing was changed."
      ${EndIf}
    ${EndIf}
    Pop $R1
    Pop $R0
  FunctionEnd
!macroend

!insertmacro QV_RUNNING_PROGRAM_FUNCTIONS "" \
  "${QV_PRODUCT} is running. Setup closes it now so that its files can be replaced; a connected tunnel stays connected."
!insertmacro QV_RUNNING_PROGRAM_FUNCTIONS "un." \
  "${QV_PRODUCT} is running. It is closed now, before it is uninstalled."
