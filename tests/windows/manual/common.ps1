# Shared by the manual checks: the launcher started in a console window of
# its own, its port read from the banner it writes to a file. Dot-source it:
#   . "$PSScriptRoot\common.ps1"
$ErrorActionPreference = 'Stop'

# Starts $Exe with $Arguments (plus --port 0 --no-open unless told) in a new
# console window, its output to a file; gives @{ Process; Port; Out }.
function Start-Launcher([string]$Exe, [string[]]$Arguments = @('--no-open', '--port', '0')) {
    $out = [IO.Path]::GetTempFileName()
    $process = Start-Process $Exe -ArgumentList $Arguments -RedirectStandardOutput $out -PassThru
    for ($i = 0; $i -lt 100; $i++) {
        $text = Get-Content $out -Raw -ErrorAction SilentlyContinue
        if ($text -match 'http://127\.0\.0\.1:(\d+)/') {
            return @{ Process = $process; Port = [int]$Matches[1]; Out = $out }
        }
        Start-Sleep -Milliseconds 100
    }
    throw "no banner from $Exe in 10 s: $text"
}

# The body of GET $Path from the launcher, as bytes.
function Get-Body([int]$Port, [string]$Path) {
    $client = New-Object Net.WebClient
    return $client.DownloadData("http://127.0.0.1:$Port$Path")
}

function Get-Sha256([byte[]]$Bytes) {
    $sha = [Security.Cryptography.SHA256]::Create()
    return [BitConverter]::ToString($sha.ComputeHash($Bytes))
}

# Writes a stand-in photo (JPEG markers around $Text) as skins\$Name.jpg
# beside $Exe; gives its path.
function New-Photo([string]$Exe, [string]$Name, [string]$Text) {
    $skins = Join-Path (Split-Path $Exe) 'skins'
    [IO.Directory]::CreateDirectory($skins) | Out-Null
    $bytes = [byte[]](0xFF, 0xD8, 0xFF, 0xE0) + [Text.Encoding]::ASCII.GetBytes($Text) + [byte[]](0xFF, 0xD9)
    $path = Join-Path $skins "$Name.jpg"
    [IO.File]::WriteAllBytes($path, $bytes)
    return $path
}

function Report([bool]$Ok, [string]$What) {
    if ($Ok) { Write-Host "PASS: $What" } else { Write-Host "FAIL: $What"; $script:failed++ }
}
$script:failed = 0
