@echo off
rem Installs Frostvane from this folder, as the installer (Frostvane-*-setup.exe) does from
rem Program Files: keeps the border width Windows has now, gives config.ini (this PC's defaults)
rem the folder's access again where an earlier version let every user edit it, registers Frostvane.dll (beside this script) as a browser helper object with
rem regsvr32, and restarts Explorer if you agree, so that its folder windows load it.
rem Exit code: 0 when every step succeeded, 1 when Frostvane.dll was not registered, 2 when
rem it was but a later step failed (each failed step is named).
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
rem prompt: ask for one when this prompt is not. The elevated part's exit code says which of
rem its steps failed: 1 the registration, 2 config.ini's access, 3 both.
fltmc >nul 2>&1
if errorlevel 1 (
    echo Asking for administrator rights to register Frostvane...
    powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath '%~f0' -ArgumentList '/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
) else (
    call :register
)
set "STEPS=%errorlevel%"
set "FAILED="
set "NOACCESS="
if "%STEPS%"=="2" set "NOACCESS=1"
if "%STEPS%"=="3" set "NOACCESS=1"
if defined NOACCESS (
    echo Failed: config.ini keeps the rights an earlier version gave every user of this machine; run "icacls config.ini /reset" as administrator.
    set "FAILED=1"
)
if not "%STEPS%"=="0" if not "%STEPS%"=="2" (
    echo Failed: Frostvane.dll was not registered ^(code %STEPS%^).
    echo Frostvane was not installed.
    exit /b 1
)

rem Explorer creates browser helper objects in the folder windows it opens. Anything but Y
rem leaves it running.
set "ANSWER="
set /p "ANSWER=Restart Explorer now (open folder windows close)? [Y/N] "
if /i not "%ANSWER%"=="Y" (
    echo Explorer was left running: Frostvane reaches its folder windows at its next start.
    goto :done
)
echo Restarting Explorer...
taskkill /f /im explorer.exe >nul 2>&1
rem 128: no Explorer was running, which leaves nothing to end.
if errorlevel 1 if not errorlevel 128 (
    echo Failed: Explorer could not be ended ^(taskkill code %errorlevel%^); sign out and in again.
    set "FAILED=1"
    goto :done
)
start "" "%SystemRoot%\explorer.exe"
if errorlevel 1 (
    echo Failed: Explorer could not be started again; start explorer.exe from Task Manager.
    set "FAILED=1"
)
:done
if defined FAILED (
    echo Frostvane is registered, but not every step succeeded ^(above^).
    exit /b 2
)
echo Frostvane is installed. Hold Escape while a folder window opens to leave that window as it is.
exit /b 0

:register
set "RESULT=0"
rem config.ini: the folder's inherited access alone. Each user's own settings are in their
rem %LOCALAPPDATA%\Frostvane; this file is the defaults, which only administrators change.
icacls "%~dp0config.ini" /reset >nul 2>&1
if errorlevel 1 set "RESULT=2"
regsvr32 /s "%DLL%"
if errorlevel 1 set /a "RESULT+=1"
exit /b %RESULT%
