@echo off
rem Removes Frostvane, as the uninstaller of the installed version does: unregisters
rem Frostvane.dll (beside this script) with regsvr32, restarts Explorer if you agree (it keeps
rem the DLL loaded until it ends), puts back the border width Windows had before Frostvane
rem and deletes what Frostvane kept for you.
setlocal
set "DLL=%~dp0Frostvane.dll"
if /i "%~1"=="/elevated" goto :unregister

if not exist "%DLL%" (
    echo Frostvane.dll is not beside %~nx0.
    exit /b 1
)
rem Unregistering deletes keys under HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE, which needs
rem an elevated prompt: ask for one when this prompt is not.
fltmc >nul 2>&1
if errorlevel 1 (
    echo Asking for administrator rights to unregister Frostvane...
    powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath '%~f0' -ArgumentList '/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
) else (
    call :unregister
)
if errorlevel 1 (
    echo Frostvane was not unregistered.
    exit /b 1
)

rem Your own settings: the border width from before Frostvane (it shows from your next
rem sign-in), then Frostvane's key (the kept width and the crash guard) and its log. Your own
rem settings (%LOCALAPPDATA%\Frostvane\config.ini) stay unless you give /REMOVESETTINGS.
for /f "tokens=2,*" %%a in ('reg query "HKCU\Software\Frostvane" /v PaddedBorderWidth 2^>nul ^| find "REG_SZ"') do reg add "HKCU\Control Panel\Desktop\WindowMetrics" /v PaddedBorderWidth /t REG_SZ /d "%%b" /f >nul
reg delete "HKCU\Software\Frostvane" /f >nul 2>&1
del /q "%LOCALAPPDATA%\Frostvane\frostvane.log" "%LOCALAPPDATA%\Frostvane\frostvane.old.log" >nul 2>&1
if /i "%~1"=="/REMOVESETTINGS" del /q "%LOCALAPPDATA%\Frostvane\config.ini" >nul 2>&1
rd "%LOCALAPPDATA%\Frostvane" >nul 2>&1

choice /c YN /m "Restart Explorer now, which unloads Frostvane (open folder windows close)"
if errorlevel 2 goto :done
echo Restarting Explorer...
taskkill /f /im explorer.exe >nul 2>&1
start "" "%SystemRoot%\explorer.exe"
:done
echo Frostvane is removed. Once Explorer has restarted you may delete this folder.
exit /b 0

:unregister
regsvr32 /u /s "%DLL%"
exit /b %errorlevel%
