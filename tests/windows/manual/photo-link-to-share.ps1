# A photo that is a symbolic link to a file on a share (Wine keeps no such
# links): it gets the texture, read from the link's own data, and the share
# is never read. Run as administrator (or with Developer Mode, for
# mklink), with $Shared a JPEG on a network share:
#   powershell -ExecutionPolicy Bypass -File photo-link-to-share.ps1 C:\pellax\pellax-marrowvale.exe \\server\share\photo.jpg
param([Parameter(Mandatory)][string]$Exe, [Parameter(Mandatory)][string]$Shared)
. "$PSScriptRoot\common.ps1"

$photo = Join-Path (Split-Path $Exe) 'skins\asphalt_floor.jpg'
$saved = New-Photo $Exe 'asphalt_floor_saved' 'a local photo'
Remove-Item $photo -ErrorAction SilentlyContinue
try {
    cmd /c mklink "$photo" "$Shared" | Out-Null
    $launcher = Start-Launcher $Exe
    $body = Get-Body $launcher.Port '/skins/asphalt_floor.jpg'
    Stop-Process -Id $launcher.Process.Id
    Report ($body.Length -gt 0 -and $body[0] -eq 0x89) 'a link to a share gets the texture (a PNG)'
    # A link to a local photo is followed: it gets that photo.
    Remove-Item $photo
    cmd /c mklink "$photo" "$saved" | Out-Null
    $launcher = Start-Launcher $Exe
    $body = Get-Body $launcher.Port '/skins/asphalt_floor.jpg'
    Stop-Process -Id $launcher.Process.Id
    Report ((Get-Sha256 $body) -eq (Get-Sha256 ([IO.File]::ReadAllBytes($saved)))) 'a link to a local photo gets it'
} finally {
    Remove-Item $photo, $saved -ErrorAction SilentlyContinue
}
exit $script:failed
