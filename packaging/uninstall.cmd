@echo off
rem Removes Frostvane: unregisters Frostvane.dll (beside this script) with regsvr32, then
rem restarts Explorer, which keeps the DLL loaded until it ends.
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

echo Restarting Explorer...
taskkill /f /im explorer.exe >nul 2>&1
start "" "%SystemRoot%\explorer.exe"
echo Frostvane is removed. You may now delete this folder.
exit /b 0

:unregister
regsvr32 /u /s "%DLL%"
exit /b %errorlevel%
