<#
.SYNOPSIS
  Checks the drain on real Windows 10 1703 or later (build 15063 and up),
  where the launcher counts a reader's progress by SIO_TCP_INFO: a reader
  of the capture who still reads, slowly, long past the 10 s a drain may go
  without progress, gets the whole answer and an orderly end; one who stops
  is reset about 10 s after the launcher handed over its last byte.

.DESCRIPTION
  Both readers connect with a 16 KB receive buffer, so that their window
  is shut at almost every look once they read slowly, read the capture as fast as it comes until
  192 KB are left, then 512 bytes every 125 ms (4 KB a second) until the
  launcher has handed over its last byte and shut its side (its connection
  shows FinWait1 in Get-NetTCPConnection). From there the slow reader reads
  on at that pace, some 30 s or more, and the stopped one reads nothing.
  Wine has no such count, which is why this is checked here.

  Run it from PowerShell (it takes about two minutes):
    powershell -ExecutionPolicy Bypass -File tests\windows\manual\drain-slow-reader.ps1 -Exe .\pellax-marrowvale.exe
  It prints PASS or FAIL for each reader and exits with the number of FAILs.
#>
param([Parameter(Mandatory = $true)][string]$Exe)
$ErrorActionPreference = 'Stop'

$build = [Environment]::OSVersion.Version.Build
if ($build -lt 15063) {
    Write-Host "Windows build $build is older than 1703 (15063): there the launcher has no count,"
    Write-Host "closes a drained reader in order 10 s after its last send, and this check does not apply."
    exit 0
}

# The launcher on a port the system picks, its banner in a file for the port.
$banner = [IO.Path]::GetTempFileName()
$launcher = Start-Process -FilePath $Exe -ArgumentList '--no-open', '--port', '0' `
    -RedirectStandardOutput $banner -NoNewWindow -PassThru
$port = 0
for ($i = 0; $i -lt 300 -and $port -eq 0; $i++) {
    Start-Sleep -Milliseconds 100
    $text = Get-Content $banner -Raw -ErrorAction SilentlyContinue
    if ($text -match 'http://127\.0\.0\.1:(\d+)/') { $port = [int]$Matches[1] }
}
if ($port -eq 0) { Stop-Process -Id $launcher.Id; Write-Host 'FAIL: the launcher did not listen'; exit 1 }

# The launcher's side of the reader's connection: its state, or 'Gone'.
function Get-ServerSide([int]$clientPort) {
    $side = Get-NetTCPConnection -LocalPort $port -RemotePort $clientPort -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if ($side) { return [string]$side.State } else { return 'Gone' }
}

# Asks for the capture and reads it up to the start of the drain. Gives the
# socket, the bytes read, the answer's length and when the drain began.
function Start-Reader {
    $sock = New-Object Net.Sockets.Socket([Net.Sockets.AddressFamily]::InterNetwork,
        [Net.Sockets.SocketType]::Stream, [Net.Sockets.ProtocolType]::Tcp)
    $sock.ReceiveBufferSize = 16384 # before the connect: a small window from the start
    $sock.ReceiveTimeout = 60000   # a receive that waits longer fails: no hang
    $sock.Connect('127.0.0.1', $port)
    $ask = [Text.Encoding]::ASCII.GetBytes("GET /screenshot.png HTTP/1.1`r`nHost: 127.0.0.1`r`n`r`n")
    [void]$sock.Send($ask)
    $reader = @{ Sock = $sock; Received = 0L; Total = -1L; DrainAt = $null
                 ClientPort = ([Net.IPEndPoint]$sock.LocalEndPoint).Port }
    $buffer = New-Object byte[] 65536
    $head = ''
    # As fast as it comes, until the header is in and 192 KB are left.
    while ($reader.Total -lt 0 -or $reader.Total - $reader.Received -gt 196608) {
        $n = $sock.Receive($buffer)
        if ($n -eq 0) { return $reader }
        if ($reader.Total -lt 0) {
            $head += [Text.Encoding]::ASCII.GetString($buffer, 0, $n)
            $end = $head.IndexOf("`r`n`r`n")
            if ($end -ge 0 -and $head -match 'Content-Length: (\d+)') {
                $reader.Total = $end + 4 + [long]$Matches[1]
            }
        }
        $reader.Received += $n
    }
    # Slowly, looking at the launcher's side every second, until it has
    # handed over its last byte and shut its side.
    $small = New-Object byte[] 512
    for ($looks = 0; $reader.Received -lt $reader.Total; $looks++) {
        if ($looks % 8 -eq 0 -and (Get-ServerSide $reader.ClientPort) -eq 'FinWait1') {
            $reader.DrainAt = Get-Date
            break
        }
        $n = $sock.Receive($small)
        if ($n -eq 0) { break }
        $reader.Received += $n
        Start-Sleep -Milliseconds 125
    }
    return $reader
}

$failures = 0
try {
    # The slow reader: the whole answer, then the end of the stream.
    $slow = Start-Reader
    $small = New-Object byte[] 512
    $end = 'an orderly end'
    try {
        while ($true) {
            $n = $slow.Sock.Receive($small)
            if ($n -eq 0) { break }
            $slow.Received += $n
            Start-Sleep -Milliseconds 125
        }
    } catch [Net.Sockets.SocketException] {
        $end = "a failed receive ($($_.Exception.SocketErrorCode))"
    }
    $slow.Sock.Close()
    $drained = if ($slow.DrainAt) { ((Get-Date) - $slow.DrainAt).TotalSeconds } else { 0 }
    $verdict = "slow reader: $($slow.Received) of $($slow.Total) bytes, then $end, {0:N1} s after the drain began" -f $drained
    if ($slow.DrainAt -and $slow.Received -eq $slow.Total -and $end -eq 'an orderly end' -and $drained -gt 11) {
        Write-Host "PASS $verdict"
    } else {
        Write-Host "FAIL $verdict (expected every byte, an orderly end and a drain longer than 10 s)"
        $failures++
    }

    # The stopped reader: reset some 10 s after the drain began, not before.
    $stopped = Start-Reader
    $waited = 0
    while ($stopped.DrainAt -and (Get-ServerSide $stopped.ClientPort) -ne 'Gone' -and $waited -lt 60) {
        Start-Sleep -Milliseconds 500
        $waited += 0.5
    }
    $gone = if ($stopped.DrainAt) { ((Get-Date) - $stopped.DrainAt).TotalSeconds } else { 0 }
    $end = 'no reset'
    try {
        $n = $stopped.Sock.Receive((New-Object byte[] 65536))
        $end = if ($n -eq 0) { 'an orderly end' } else { 'more bytes' }
    } catch [Net.Sockets.SocketException] {
        $end = "a failed receive ($($_.Exception.SocketErrorCode))"
    }
    $stopped.Sock.Close()
    $verdict = "stopped reader: $end, the launcher's side gone {0:N1} s after the drain began" -f $gone
    if ($stopped.DrainAt -and $end -eq 'a failed receive (ConnectionReset)' -and $gone -ge 9 -and $gone -le 30) {
        Write-Host "PASS $verdict"
    } else {
        Write-Host "FAIL $verdict (expected a reset 10 s or a little more after the drain began)"
        $failures++
    }
} finally {
    # Whatever happened, nothing is left running or behind.
    Stop-Process -Id $launcher.Id -ErrorAction SilentlyContinue
    Remove-Item $banner -ErrorAction SilentlyContinue
}
exit $failures
