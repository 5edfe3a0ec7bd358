@echo off
rem Installs Frostvane from this folder, as the installer (Frostvane-*-setup.exe) does from
rem Program Files: keeps the border width Windows has now, lets the users of the machine edit
rem config.ini, registers Frostvane.dll (beside this script) as a browser helper object with
rem regsvr32, and restarts Explorer if you agree, so that its folder windows load it.
setlocal
set "DLL=%~dp0Frostvane.dll"
set "CLSID={6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}"
if /i "%~1"=="/elevated" goto :register

if not exist "%DLL%" (
    echo Frostvane.dll is not beside %~nx0.
    exit /b 1
)

rem The border width Windows had before Frostvane changed it, kept in Frostvane's own key
rem for uninstall.cmd, unless an earlier install kept it already. This is your own setting:
rem it is read here, before the elevated part, which may run as another account.
reg query "HKCU\Software\Frostvane" /v PaddedBorderWidth >nul 2>&1
if not errorlevel 1 goto :elevate
set "BORDER="
for /f "tokens=2,*" %%a in ('reg query "HKCU\Control Panel\Desktop\WindowMetrics" /v PaddedBorderWidth 2^>nul ^| find "REG_SZ"') do set "BORDER=%%b"
if not defined BORDER goto :elevate
rem A 0 with Frostvane already registered is Frostvane's own width: Windows' is its default.
if not "%BORDER%"=="0" goto :save
reg query "HKCR\CLSID\%CLSID%\InProcServer32" >nul 2>&1
if not errorlevel 1 set "BORDER=-60"
:save
reg add "HKCU\Software\Frostvane" /v PaddedBorderWidth /t REG_SZ /d "%BORDER%" /f >nul

:elevate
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

rem Explorer creates browser helper objects in the folder windows it opens.
choice /c YN /m "Restart Explorer now (open folder windows close)"
if errorlevel 2 goto :done
echo Restarting Explorer...
taskkill /f /im explorer.exe >nul 2>&1
start "" "%SystemRoot%\explorer.exe"
:done
echo Frostvane is installed. Hold Escape while a folder window opens to leave that window as it is.
exit /b 0

:register
rem config.ini: modify rights for BUILTIN\Users, so that no editor needs elevation.
icacls "%~dp0config.ini" /grant *S-1-5-32-545:M >nul 2>&1
regsvr32 /s "%DLL%"
exit /b %errorlevel%
