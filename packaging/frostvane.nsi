; The Frostvane installer: a 64-bit NSIS installer for all users of the machine.
;
; Built by CPack's NSIS generator (NSIS.template.in includes this file), or by hand:
;     makensis -DVERSION=1.2.3 -DFILES=<dir> -DART=<dir> -DOUTFILE=<setup.exe> frostvane.nsi
; where FILES holds Frostvane.dll, FrostvaneSettings.exe, config.ini, README.txt and
; LICENSE.txt, and ART the icon and pictures rendered from packaging/art. PROJECT_URL, when
; defined and not empty, is the Apps & Features entry's link to Frostvane's home page.
;
; Command line (besides NSIS's own /S for silent and /D=<dir> for the folder):
;     /KEEPEXPLORER     leave Explorer running; Frostvane reaches it at its next start
;     /REMOVESETTINGS   (uninstaller) delete config.ini and this user's own settings too;
;                       without it the settings stay
; A silent run restarts Explorer unless /KEEPEXPLORER is given, and keeps config.ini unless
; /REMOVESETTINGS is given.

!ifndef VERSION | FILES | OUTFILE | ART
    !error "define VERSION, FILES, ART and OUTFILE"
!endif
!ifndef PROJECT_URL
    !define PROJECT_URL ""
!endif

Unicode true
; 64-bit: the native registry view and System32 are Explorer's, and only a 64-bit process
; can load the DLL to register it.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define PRODUCT "Frostvane"
!define PUBLISHER "Frostvane"
!define CLSID "{6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Frostvane"
; Frostvane's own per-user key, shared with the DLL: it keeps the border width Windows had
; before Frostvane first changed it, and the crash guard's values.
!define OWN_KEY "Software\Frostvane"
!define METRICS_KEY "Control Panel\Desktop\WindowMetrics"
!define BORDER_VALUE "PaddedBorderWidth"
; Windows 10's own padded border width, which smallBorder=false also puts back.
!define WINDOWS_BORDER "-60"
; Windows 10's first build: the DLL hooks nothing below it, and the installer refuses.
!define MINIMUM_BUILD 10240
; ERROR_OLD_WIN_VERSION, the exit code of a refusal.
!define OLD_WINDOWS_EXIT 1150

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; Set by the install: what became of Explorer, and what the finish page's link opens.
Var ExplorerNote
Var SettingsTarget

!define MUI_ABORTWARNING
!define MUI_ICON "${ART}/frostvane.ico"
!define MUI_UNICON "${ART}/frostvane.ico"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${ART}/header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${ART}/header.bmp"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}/wizard.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ART}/wizard.bmp"
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_TEXT "Frostvane ${VERSION} is installed in $INSTDIR.$\r$\n$\r$\n\
    $ExplorerNote$\r$\n$\r$\nEach user changes their own settings in Frostvane Settings; \
    config.ini in that folder holds this PC's defaults. An open folder window reads them again \
    when it is activated."
!define MUI_FINISHPAGE_LINK "Open the settings"
!define MUI_FINISHPAGE_LINK_LOCATION "$SettingsTarget"
!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Below Windows 10 nothing is installed: the DLL would hook nothing there. A build number the
; registry does not give is no reason to refuse (the DLL takes it for a current Windows).
Function .onInit
    SetRegView 64
    ClearErrors
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" "CurrentBuildNumber"
    IntOp $1 $0 + 0
    ${IfNot} ${Errors}
    ${AndIf} $1 > 0
    ${AndIf} $1 < ${MINIMUM_BUILD}
        MessageBox MB_OK|MB_ICONSTOP "Frostvane needs Windows 10 or later (64-bit). This \
            Windows is build $1, older than Windows 10 (build ${MINIMUM_BUILD})." /SD IDOK
        SetErrorLevel ${OLD_WINDOWS_EXIT}
        Quit
    ${EndIf}
FunctionEnd

; True when the command line holds `option`.
!macro HasOption option result
    ${GetParameters} $R9
    ClearErrors
    ${GetOptions} $R9 "${option}" $R8
    ${If} ${Errors}
        StrCpy ${result} 0
    ${Else}
        StrCpy ${result} 1
    ${EndIf}
    ClearErrors
!macroend

; Ends every running Explorer ($WINDIR\explorer.exe, whatever else may carry its name) and
; starts the shell again, with the user's consent (a silent run has it, unless /KEEPEXPLORER
; says otherwise). Explorer creates browser helper objects in the folder windows it opens;
; ending it also unloads a DLL it holds.
; `question` is asked, `left` said when Explorer is left running.
!macro RestartExplorer un question left
    Function ${un}RestartExplorer
        StrCpy $ExplorerNote "Explorer was left running: the change reaches its folder \
            windows at its next start (when you sign in again)."
        !insertmacro HasOption "/KEEPEXPLORER" $0
        ${If} $0 == 1
            DetailPrint "${left}"
            Return
        ${EndIf}
        MessageBox MB_YESNO|MB_ICONQUESTION "${question}" /SD IDYES IDYES restart
        DetailPrint "${left}"
        Return
    restart:
        DetailPrint "Restarting Explorer"
        StrCpy $ExplorerNote "Explorer was restarted with Frostvane in its folder windows."
        System::Alloc 16384
        Pop $1
        System::Call 'kernel32::K32EnumProcesses(p r1, i 16384, *i .r2) i .r0'
        ${If} $0 == 0
            StrCpy $2 0
        ${EndIf}
        StrCpy $3 0
        ${DoWhile} $3 < $2
            IntPtrOp $4 $1 + $3
            System::Call '*$4(i .r5)'
            ; PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
            System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i r5) p .r6'
            ${If} $6 P<> 0
                StrCpy $7 ""
                System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, \
                    *i ${NSIS_MAX_STRLEN}) i .r0'
                ${If} $0 != 0
                ${AndIf} $7 == "$WINDIR\explorer.exe"
                    System::Call 'kernel32::TerminateProcess(p r6, i 1) i .r0'
                    ; Its files are let go of once it has ended.
                    System::Call 'kernel32::WaitForSingleObject(p r6, i 5000) i .r0'
                ${EndIf}
                System::Call 'kernel32::CloseHandle(p r6)'
            ${EndIf}
            IntOp $3 $3 + 4
        ${Loop}
        System::Free $1
        Exec '"$WINDIR\explorer.exe"'
    FunctionEnd
!macroend
!insertmacro RestartExplorer "" "Explorer has to restart for Frostvane to reach its folder \
    windows. Open folder windows close.$\n$\nRestart Explorer now?" \
    "Explorer was left running: the change reaches it at its next start."
!insertmacro RestartExplorer "un." "Explorer keeps Frostvane loaded until it restarts, and its \
    folder windows stay translucent until then. Open folder windows close.$\n$\nRestart \
    Explorer now to unload Frostvane?" \
    "Explorer was left running: it lets go of Frostvane at its next start."

; Gives config.ini the access of the other installed files: an earlier version gave
; BUILTIN\Users modify rights on it with an explicit ACE, which let any user change every
; user's Explorer. README.txt's DACL, which holds only what the folder passes down, is set on
; it, not protected, so that its explicit ACEs go and the inherited ones apply again.
; $0: the file.
Function RemoveUsersGrant
    ; SE_FILE_OBJECT, DACL_SECURITY_INFORMATION
    System::Call 'advapi32::GetNamedSecurityInfoW(w "$INSTDIR\README.txt", i 1, i 4, p 0, \
        p 0, *p .r4, p 0, *p .r1) i .r2'
    ${If} $2 != 0
        DetailPrint "config.ini keeps its access (error $2)"
        Return
    ${EndIf}
    ; DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION
    System::Call 'advapi32::SetNamedSecurityInfoW(w r0, i 1, i 0x20000004, p 0, p 0, p r4, \
        p 0) i .r2'
    ${If} $2 != 0
        DetailPrint "config.ini keeps its access (error $2)"
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r1)'
FunctionEnd

; Keeps the border width Windows had before Frostvane changed it, unless it is kept already.
Function SaveBorderWidth
    ClearErrors
    ReadRegStr $0 HKCU "${OWN_KEY}" "${BORDER_VALUE}"
    ${IfNot} ${Errors}
        Return
    ${EndIf}
    ClearErrors
    ReadRegStr $0 HKCU "${METRICS_KEY}" "${BORDER_VALUE}"
    ${If} ${Errors}
        Return
    ${EndIf}
    ; A 0 with Frostvane already registered is Frostvane's own width, from a copy registered
    ; by hand: what Windows had before is its default.
    ${If} $0 == "0"
        ClearErrors
        ReadRegStr $1 HKCR "CLSID\${CLSID}\InProcServer32" ""
        ${IfNot} ${Errors}
            StrCpy $0 "${WINDOWS_BORDER}"
        ${EndIf}
    ${EndIf}
    WriteRegStr HKCU "${OWN_KEY}" "${BORDER_VALUE}" $0
FunctionEnd

; Moves a DLL that a running Explorer may hold out of the way under a name of its own, to
; be deleted now or, when it is still loaded, at the next restart of Windows. A copy left for
; that restart needs no restart of its own: the flag that would offer one is cleared, and
; $RetiredInUse says that one was left. $0: the DLL.
Var RetiredInUse
!macro RetireDll un
    Function ${un}RetireDll
        ${IfNot} ${FileExists} $0
            Return
        ${EndIf}
        StrCpy $1 1
        ${DoWhile} ${FileExists} "$0.$1.old"
            IntOp $1 $1 + 1
        ${Loop}
        ClearErrors
        Rename $0 "$0.$1.old"
        ${IfNot} ${Errors}
            ClearErrors
            Delete /REBOOTOK "$0.$1.old"
            ${If} ${RebootFlag}
                StrCpy $RetiredInUse 1
                SetRebootFlag false
            ${EndIf}
        ${EndIf}
    FunctionEnd
!macroend
!insertmacro RetireDll ""
!insertmacro RetireDll "un."

Section "Frostvane" SecMain
    SectionIn RO
    SetShellVarContext all
    SetRegView 64
    SetOutPath $INSTDIR

    Call SaveBorderWidth

    ; Copies left behind by an Explorer that held them at the last upgrade.
    Delete "$INSTDIR\Frostvane.dll.*.old"
    StrCpy $0 "$INSTDIR\Frostvane.dll"
    Call RetireDll
    ${If} $RetiredInUse == 1
        DetailPrint "The Frostvane.dll Explorer has loaded is deleted when Windows restarts."
    ${EndIf}
    ; A settings window left open is moved aside the same way.
    Delete "$INSTDIR\FrostvaneSettings.exe.*.old"
    StrCpy $0 "$INSTDIR\FrostvaneSettings.exe"
    Call RetireDll
    ClearErrors
    File "${FILES}\Frostvane.dll"
    File "${FILES}\FrostvaneSettings.exe"
    File "${FILES}\README.txt"
    File "${FILES}\LICENSE.txt"
    ; This PC's defaults survive an upgrade and a reinstall; one that was there may carry an
    ; earlier version's grant.
    StrCpy $R9 0
    ${If} ${FileExists} "$INSTDIR\config.ini"
        StrCpy $R9 1
    ${EndIf}
    SetOverwrite off
    File "${FILES}\config.ini"
    SetOverwrite on
    ${If} ${Errors}
        Abort "Frostvane's files could not be written to $INSTDIR."
    ${EndIf}
    ${If} $R9 == 1
        StrCpy $0 "$INSTDIR\config.ini"
        Call RemoveUsersGrant
    ${EndIf}

    ClearErrors
    RegDLL "$INSTDIR\Frostvane.dll"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "Frostvane.dll could not be registered." /SD IDOK
        SetErrorLevel 3
        Abort "Frostvane.dll could not be registered."
    ${EndIf}

    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortCut "$SMPROGRAMS\Frostvane Settings.lnk" "$INSTDIR\FrostvaneSettings.exe"
    ; The size of the installed files alone, in KiB: not of a retired DLL waiting to go.
    StrCpy $0 0
    ${ForEach} $3 1 6 + 1
        ${Select} $3
            ${Case} 1
                StrCpy $4 "Frostvane.dll"
            ${Case} 2
                StrCpy $4 "config.ini"
            ${Case} 3
                StrCpy $4 "README.txt"
            ${Case} 4
                StrCpy $4 "Uninstall.exe"
            ${Case} 5
                StrCpy $4 "LICENSE.txt"
            ${Case} 6
                StrCpy $4 "FrostvaneSettings.exe"
        ${EndSelect}
        ${GetSize} "$INSTDIR" "/M=$4 /S=0K /G=0" $5 $1 $2
        IntOp $0 $0 + $5
    ${Next}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\FrostvaneSettings.exe,0"
    !if "${PROJECT_URL}" != ""
        WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${PROJECT_URL}"
        WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${PROJECT_URL}"
    !endif
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; The settings program where one is installed, its file until then.
    ${If} ${FileExists} "$INSTDIR\FrostvaneSettings.exe"
        StrCpy $SettingsTarget "$INSTDIR\FrostvaneSettings.exe"
    ${Else}
        StrCpy $SettingsTarget "$INSTDIR\config.ini"
    ${EndIf}

    Call RestartExplorer
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64

    ${If} ${FileExists} "$INSTDIR\Frostvane.dll"
        UnRegDLL "$INSTDIR\Frostvane.dll"
    ${EndIf}
    Call un.RestartExplorer

    ; The border width from before Frostvane, then everything Frostvane kept for this user.
    ClearErrors
    ReadRegStr $0 HKCU "${OWN_KEY}" "${BORDER_VALUE}"
    ${IfNot} ${Errors}
        WriteRegStr HKCU "${METRICS_KEY}" "${BORDER_VALUE}" $0
        Call un.ApplyBorderWidth
    ${EndIf}
    DeleteRegKey HKCU "${OWN_KEY}"
    ; The log goes; this user's own settings stay unless asked for (below), and other users'
    ; are not this uninstaller's to touch.
    SetShellVarContext current
    Delete "$LOCALAPPDATA\${PRODUCT}\frostvane.log"
    Delete "$LOCALAPPDATA\${PRODUCT}\frostvane.old.log"
    SetShellVarContext all

    ; A DLL still held by a running Explorer goes at the next restart of Windows.
    Delete "$INSTDIR\Frostvane.dll.*.old"
    StrCpy $0 "$INSTDIR\Frostvane.dll"
    Call un.RetireDll
    Delete "$SMPROGRAMS\Frostvane Settings.lnk"
    Delete "$INSTDIR\FrostvaneSettings.exe.*.old"
    StrCpy $0 "$INSTDIR\FrostvaneSettings.exe"
    Call un.RetireDll
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    ; The uninstaller runs from a copy of itself; the original may not have ended yet.
    Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
    !insertmacro HasOption "/REMOVESETTINGS" $0
    ${If} $0 == 0
    ${AndIfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION \
            "Keep the settings (this PC's config.ini and your own) for a later install of \
            Frostvane?" IDYES keep
        StrCpy $0 1
    keep:
    ${EndIf}
    ${If} $0 == 1
        Delete "$INSTDIR\config.ini"
        SetShellVarContext current
        Delete "$LOCALAPPDATA\${PRODUCT}\config.ini"
        SetShellVarContext all
    ${EndIf}
    SetShellVarContext current
    RMDir "$LOCALAPPDATA\${PRODUCT}"
    SetShellVarContext all
    RMDir /REBOOTOK "$INSTDIR"
    ${If} ${RebootFlag}
    ${OrIf} $RetiredInUse == 1
        DetailPrint "Files still in use by Explorer are removed when Windows restarts."
        SetRebootFlag false
    ${EndIf}

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Applies the border width just written for this session, as the DLL does: the non-client
; metrics read and set again with only iPaddedBorderWidth (the last field, at byte 500 of
; the 504 of NONCLIENTMETRICSW) changed. $0: the registry text, in twips (-15 per pixel).
Function un.ApplyBorderWidth
    System::Alloc 504
    Pop $1
    System::Call '*$1(i 504)'
    ; SPI_GETNONCLIENTMETRICS
    System::Call 'user32::SystemParametersInfoW(i 0x29, i 504, p r1, i 0) i .r2'
    ${If} $2 != 0
        IntOp $3 $0 / -15
        IntPtrOp $4 $1 + 500
        System::Call '*$4(i r3)'
        ; SPI_SETNONCLIENTMETRICS, not written to the profile: the registry holds it already
        System::Call 'user32::SystemParametersInfoW(i 0x2a, i 504, p r1, i 0) i .r2'
    ${EndIf}
    System::Free $1
FunctionEnd
