@echo off
setlocal
set "log=%TEMP%\drvsetup.log"
rem The line above names the log each run is added to; empty, nothing is
rem logged. %TEMP% is a folder that whoever runs this can write to, on every
rem release from Windows 2000 on (2000 and XP have no %ProgramData%):
rem C:\Windows\Temp for a deployment tool running as SYSTEM, their own
rem temporary folder for a person. A log that cannot be written is reported
rem in one line and changes nothing else.
rem
rem setup.cmd, in the folder with drvsetup.exe, dpinst.exe, dpinst64.exe and
rem the driver files: drvsetup.exe starts the installer with /q /se and this
rem script's own arguments. The script ends with drvsetup.exe's status and
rem says in words what it means.

rem A caller's variable of one of these names would hide the value cmd gives.
set "ERRORLEVEL="
set "DATE="
set "TIME="

rem cmd has no tee: with a log, drvsetup.exe writes to a file beside it,
rem shown and logged once drvsetup.exe has ended. Whether a file can be
rem written is told by a "set" that runs only if its redirection could open
rem it ("||" would do on Windows, but Wine's cmd runs what follows it always).
set "output="
if not defined log goto run_unlogged
set "writable="
set "writable=yes" 2>nul >> "%log%"
if not defined writable goto log_unwritable
set "writable="
set "writable=yes" 2>nul > "%log%.tmp"
if not defined writable goto output_unwritable
set "output=%log%.tmp"
>> "%log%" echo.
>> "%log%" echo %DATE% %TIME% "%~dp0drvsetup.exe" /q /se %*
echo Starting drvsetup.exe; its messages show here once it has ended, and go to "%log%".
"%~dp0drvsetup.exe" /q /se %* > "%output%" 2>&1
set "status=%ERRORLEVEL%"
type "%output%"
type "%output%" >> "%log%"
del "%output%" 2>nul
goto say_status

:log_unwritable
echo The log "%log%" cannot be written: this run is not logged.
goto run_unlogged
:output_unwritable
echo "%log%.tmp" cannot be written beside the log: this run is not logged.
:run_unlogged
"%~dp0drvsetup.exe" /q /se %*
set "status=%ERRORLEVEL%"

:say_status
set "words=not a status of drvsetup.exe; it may have crashed or been stopped."
if %status% EQU 0 set "words=the driver installer has run."
if %status% EQU 1 set "words=this is not Windows 2000 or later, or its version could not be read."
if %status% EQU 2 set "words=no driver installer suits this system."
if %status% GEQ 3 if %status% LEQ 5 set "words=the driver installer could not be started."
if %status% EQU 6 set "words=the driver installer may still be running."
if %status% EQU 7 set "words=the driver installer has run, but how it ended could not be read."
if %status% EQU 8 set "words=the driver installer in this folder is a build of drvsetup.exe: nothing was started."
if %status% EQU 1603 set "words=a driver package could not be installed, or the driver installer may have crashed or been stopped: see the line above and DPINST.LOG in the Windows folder."
if %status% EQU 3010 set "words=the drivers are installed: restart Windows to finish."
if %status% EQU 9009 set "words=drvsetup.exe is not beside setup.cmd: extract the whole driver package to a folder and start setup.cmd there."
echo.
echo Status %status%: %words%
if not defined output goto end
>> "%log%" echo.
>> "%log%" echo Status %status%: %words%
:end
exit /b %status%
