@echo off
rem Installs Frostvane: registers Frostvane.dll (beside this script) as a browser helper
rem object with regsvr32, then restarts Explorer so that its folder windows load it.
setlocal
set "DLL=%~dp0Frostvane.dll"
if /i "%~1"=="/elevated" goto :register

if not exist "%DLL%" (
    echo Frostvane.dll is not beside %~nx0.
    exit /b 1
)
rem Registration writes HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE, which needs an elevated
rem prompt: ask for one when this prompt is not.
fltmc >nul 2>&1
if errorlevel 1 (
    echo Asking for administrator rights to register Frostvane...
    powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath '%~f0' -ArgumentList '/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
) else (
    call :register
)
if errorlevel 1 (
    echo Frostvane was not registered.
    exit /b 1
)

rem Explorer loads browser helper objects when it starts.
echo Restarting Explorer...
taskkill /f /im explorer.exe >nul 2>&1
start "" "%SystemRoot%\explorer.exe"
echo Frostvane is installed. Hold Escape while a folder window opens to leave that window as it is.
exit /b 0

:register
regsvr32 /s "%DLL%"
exit /b %errorlevel%
