@echo off
rem Windows 10 1809 (before 1903: the manifest's UTF-8 code page does not
rem apply) with non-ASCII arguments: the arguments come whole from the wide
rem command line. Save this file as UTF-8; run it in a console:
rem   non-ascii-1809.cmd C:\pellax\pellax-marrowvale.exe
rem Check: the banner shows geometry=Größe-日本-ß as typed, and the export
rem writes a file named Bild-ü-日本.png (dir shows it) of the capture's size.
if "%~1"=="" (echo usage: %~nx0 PATH\pellax-marrowvale.exe & exit /b 2)
chcp 65001 >nul
ver
"%~1" --screenshot "%TEMP%\Bild-ü-日本.png"
dir "%TEMP%\Bild-ü-日本.png"
echo Now press Ctrl-C once the banner shows:
"%~1" --no-open --port 0 --geometry "Größe-日本-ß"
