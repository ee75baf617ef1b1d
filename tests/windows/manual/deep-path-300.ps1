# A path 300 characters deep without LongPathsEnabled: a copy of the
# launcher with a skins folder that deep serves its photo, and exports a
# capture into that folder by a relative path.
#   powershell -ExecutionPolicy Bypass -File deep-path-300.ps1 C:\pellax\pellax-marrowvale.exe
param([Parameter(Mandatory)][string]$Exe)
. "$PSScriptRoot\common.ps1"

$enabled = (Get-ItemProperty 'HKLM:\SYSTEM\CurrentControlSet\Control\FileSystem').LongPathsEnabled
Report ($enabled -ne 1) "LongPathsEnabled is off ($enabled)"
$deep = "\\?\$env:TEMP\pellax-deep"
while ($deep.Length -lt 300) { $deep += '\a-folder-name-of-forty-characters-long-' }
[IO.Directory]::CreateDirectory("$deep\skins") | Out-Null
Copy-Item -LiteralPath $Exe -Destination "$deep\pellax-marrowvale.exe"
New-Photo "$deep\pellax-marrowvale.exe" 'asphalt_floor' 'a deep photo' | Out-Null
$launcher = Start-Launcher "$deep\pellax-marrowvale.exe"
$body = Get-Body $launcher.Port '/skins/asphalt_floor.jpg'
Stop-Process -Id $launcher.Process.Id
$file = [IO.File]::ReadAllBytes("$deep\skins\asphalt_floor.jpg")
Report ((Get-Sha256 $body) -eq (Get-Sha256 $file)) 'the deep photo is served as itself'
# The export by a relative path from the deep folder (as the current one).
[IO.Directory]::SetCurrentDirectory($deep)
$export = Start-Process "$deep\pellax-marrowvale.exe" -ArgumentList '--screenshot', 'capture.png' -Wait -PassThru -WorkingDirectory $deep
Report ($export.ExitCode -eq 0 -and [IO.File]::Exists("$deep\capture.png")) 'the capture is exported there'
cmd /c rd /s /q "\\?\$env:TEMP\pellax-deep"
exit $script:failed
