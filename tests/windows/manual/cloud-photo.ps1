# A photo in an online-only cloud folder (a OneDrive-style folder whose
# files are kept online only: "Free up space"): it gets the texture at once,
# and neither its open nor a read fetches it (it stays online only).
# Put a copy of the launcher in such a folder with a JPEG saved as
# skins\asphalt_floor.jpg beside it, make that photo online only (right
# click, Free up space), then:
#   powershell -ExecutionPolicy Bypass -File cloud-photo.ps1 C:\Users\me\OneDrive\pellax\pellax-marrowvale.exe
param([Parameter(Mandatory)][string]$Exe)
. "$PSScriptRoot\common.ps1"

$photo = Join-Path (Split-Path $Exe) 'skins\asphalt_floor.jpg'
# FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS (0x400000) or RECALL_ON_OPEN (0x40000).
$recall = 0x400000 -bor 0x40000
$before = [int](Get-Item $photo -Force).Attributes
Report (($before -band $recall) -ne 0) ('the photo is online only (attributes 0x{0:X})' -f $before)
$launcher = Start-Launcher $Exe
$watch = [Diagnostics.Stopwatch]::StartNew()
$body = Get-Body $launcher.Port '/skins/asphalt_floor.jpg'
$watch.Stop()
$after = [int](Get-Item $photo -Force).Attributes
Stop-Process -Id $launcher.Process.Id
Report ($body.Length -gt 0 -and $body[0] -eq 0x89) "the answer is the texture (a PNG), not the photo"
Report (($after -band $recall) -ne 0) 'the photo is still online only: nothing fetched it'
Report ($watch.ElapsedMilliseconds -lt 1000) "answered in $($watch.ElapsedMilliseconds) ms"
exit $script:failed
