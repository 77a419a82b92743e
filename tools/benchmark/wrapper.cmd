@echo off
rem The kind of wrapper packagers write instead of a launcher: pick the
rem installer by processor architecture and start it through cmd.exe.
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" goto x64
if /i "%PROCESSOR_ARCHITEW6432%"=="AMD64" goto x64
dpinst.exe %*
goto :eof
:x64
dpinst64.exe %*
