@echo off
rem Adds one record to a list with reclist, and confirms it by reading the
rem list file after the run has ended.
rem
rem   add-record.bat RECLIST.EXE LISTFILE
rem
rem This file is saved in the OEM code page (850, as on German Windows):
rem cmd.exe reads batch files in the console's code page, so an umlaut saved
rem in another one ("" in UTF-8 or Windows-1252) reaches reclist as other
rem characters. Each argument stands in plain double quotes, nothing escaped;
rem "%~1" is the caller's first argument without the quotes it came in.

rem From a batch file, cmd.exe waits until reclist has ended, also while
rem reclist shows a message box: the run ends when the box is closed.
"%~1" "%~2" ADD "Mller" "Weihnachten" "24.12.2026 19:00" "24.12.2026 21:30"

rem The exit status is always 0: the list file itself tells what happened.
rem find takes two double quotes in its text for one.
find """Weihnachten"",""24.12.2026 19:00:00"",""24.12.2026 21:30:00""" "%~2" >nul
if errorlevel 1 (
  echo not done: the list file does not show the change
  exit /b 1
)
echo done
