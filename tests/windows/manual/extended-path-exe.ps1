# An .exe started by its \\?\ path and by its volume's GUID path (the form
# GetModuleFileNameW then gives back): the skins folder beside it is found,
# and two photos, the longer name asked first, both come as themselves.
#   powershell -ExecutionPolicy Bypass -File extended-path-exe.ps1 C:\pellax\pellax-marrowvale.exe
# (Where Start-Process refuses a form, start it from cmd instead:
# start "" "\\?\C:\pellax\pellax-marrowvale.exe" --no-open --port 0, and
# fetch the two photos by the port its banner shows.)
param([Parameter(Mandatory)][string]$Exe)
. "$PSScriptRoot\common.ps1"

$full = (Resolve-Path $Exe).Path
$volume = (Get-CimInstance Win32_Volume | Where-Object { $_.DriveLetter -eq $full.Substring(0, 2) }).DeviceID
$forms = @("\\?\$full", ($volume + $full.Substring(3)))
# Two photos, the first name the longer.
$names = 'anti_slip_concrete', 'beige_wall_001'
foreach ($name in $names) { New-Photo $full $name "photo $name" | Out-Null }
$skins = Join-Path (Split-Path $full) 'skins'
foreach ($form in $forms) {
    $launcher = Start-Launcher $form
    foreach ($name in $names) {
        $body = Get-Body $launcher.Port "/skins/$name.jpg"
        $file = [IO.File]::ReadAllBytes((Join-Path $skins "$name.jpg"))
        Report ((Get-Sha256 $body) -eq (Get-Sha256 $file)) "$form : $name.jpg is the photo"
    }
    Stop-Process -Id $launcher.Process.Id
}
exit $script:failed
