@echo off
rem The browser started with the launcher's output to a pipe: the browser
rem opens the page, and after Ctrl-C in this window the pipe's reader
rem (findstr) ends at once though the browser still runs: the browser holds
rem no handle of the launcher's (its standard handles are the null device).
rem   browser-output-pipe.cmd C:\pellax\pellax-marrowvale.exe
rem Check: the page opens in the browser; press Ctrl-C; this script prints
rem "the pipe ended" at once, with the browser still open. Run it again
rem with the browser closed first, so that the launch starts it.
if "%~1"=="" (echo usage: %~nx0 PATH\pellax-marrowvale.exe & exit /b 2)
"%~1" --port 0 | findstr /n "^"
echo the pipe ended
