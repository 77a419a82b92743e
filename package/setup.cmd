@echo off
rem setup.cmd, in the folder with drvsetup.exe, dpinst.exe, dpinst64.exe
rem and the driver files. The arguments go to dpinst.
"%~dp0drvsetup.exe" /q /se
set status=%ERRORLEVEL%
echo.
if %status% EQU 0 echo The driver installer has run.
if %status% EQU 1 echo Windows 2000 or later is needed.
if %status% EQU 2 echo No driver installer suits this system.
if %status% GEQ 3 if %status% LEQ 5 echo The driver installer could not be started.
if %status% EQU 6 echo The driver installer may still be running.
exit /b %status%
