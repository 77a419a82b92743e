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
if %status% EQU 7 echo The driver installer has run, but how it ended could not be read.
if %status% EQU 8 echo The driver installer in this folder is drvsetup.exe itself or a copy of it: nothing was started.
if %status% EQU 1603 echo A driver package could not be installed: see DPINST.LOG in the Windows folder.
if %status% EQU 3010 echo The drivers are installed: restart Windows to finish.
exit /b %status%
