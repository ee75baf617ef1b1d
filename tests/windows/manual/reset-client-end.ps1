# A reset client's end within 20 ms: a client that has stopped reading the
# capture is reset at Ctrl-C, and sees that reset no later than 20 ms after
# the launcher has ended (nothing of its answer stays queued behind it).
#   powershell -ExecutionPolicy Bypass -File reset-client-end.ps1 C:\path\pellax-marrowvale.exe
param([Parameter(Mandatory)][string]$Exe)
. "$PSScriptRoot\common.ps1"

$launcher = Start-Launcher $Exe
# A client with a small window that asks for the capture and never reads.
$socket = New-Object Net.Sockets.Socket([Net.Sockets.AddressFamily]::InterNetwork,
    [Net.Sockets.SocketType]::Stream, [Net.Sockets.ProtocolType]::Tcp)
$socket.ReceiveBufferSize = 4096
$socket.Connect('127.0.0.1', $launcher.Port)
[void]$socket.Send([Text.Encoding]::ASCII.GetBytes("GET /screenshot.png HTTP/1.1`r`nHost: x`r`n`r`n"))
Start-Sleep -Seconds 2
Write-Host 'Press Ctrl-C in the launcher''s window now.'
$launcher.Process.WaitForExit()
$ended = [DateTime]::Now
# Read what was queued until the end; a reset fails the read.
$buffer = New-Object byte[] 65536
$kind = 'orderly end'
try {
    while ($socket.Receive($buffer) -gt 0) { }
} catch [Net.Sockets.SocketException] {
    $kind = $_.Exception.SocketErrorCode.ToString()
}
$late = ([DateTime]::Now - $ended).TotalMilliseconds
Report ($kind -eq 'ConnectionReset') "the stopped reader is reset ($kind)"
Report ($late -le 20) ("its end came {0:N1} ms after the launcher's" -f $late)
exit $script:failed
