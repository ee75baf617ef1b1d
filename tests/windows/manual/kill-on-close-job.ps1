# A launcher inside a kill-on-close job (as a terminal, an IDE or a
# service host runs programs): the browser still opens, outside the job
# where the job allows breakaway, inside it where it does not; closing the
# job ends the launcher. This script puts itself in such a job, starts the
# launcher (a child: in the job too) and ends, which closes the job.
#   powershell -ExecutionPolicy Bypass -File kill-on-close-job.ps1 C:\pellax\pellax-marrowvale.exe [-BreakawayOk]
# Check, with the browser closed first: the page opens; after "closing the
# job" the launcher's window is gone and (Get-Process pellax-marrowvale)
# finds nothing; with -BreakawayOk the browser stays open, without it the
# browser may end with the job (it was started inside), and the launcher
# did not fail to start it.
param([Parameter(Mandatory)][string]$Exe, [switch]$BreakawayOk)
$ErrorActionPreference = 'Stop'
Add-Type @'
using System;
using System.Runtime.InteropServices;
public static class KillOnCloseJob {
    [StructLayout(LayoutKind.Sequential)]
    struct BasicLimits {
        public long PerProcessUserTimeLimit, PerJobUserTimeLimit;
        public uint LimitFlags;
        public UIntPtr MinimumWorkingSetSize, MaximumWorkingSetSize;
        public uint ActiveProcessLimit;
        public UIntPtr Affinity;
        public uint PriorityClass, SchedulingClass;
    }
    [StructLayout(LayoutKind.Sequential)]
    struct ExtendedLimits {
        public BasicLimits Basic;
        public ulong ReadOps, WriteOps, OtherOps, ReadBytes, WriteBytes, OtherBytes;
        public UIntPtr ProcessMemoryLimit, JobMemoryLimit, PeakProcessMemoryUsed, PeakJobMemoryUsed;
    }
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern IntPtr CreateJobObjectW(IntPtr attributes, string name);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool SetInformationJobObject(IntPtr job, int kind, ref ExtendedLimits limits, int size);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool AssignProcessToJobObject(IntPtr job, IntPtr process);
    [DllImport("kernel32.dll")]
    static extern IntPtr GetCurrentProcess();
    // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x2000, JOB_OBJECT_LIMIT_BREAKAWAY_OK 0x800.
    public static IntPtr Enter(bool breakawayOk) {
        IntPtr job = CreateJobObjectW(IntPtr.Zero, null);
        ExtendedLimits limits = new ExtendedLimits();
        limits.Basic.LimitFlags = 0x2000u | (breakawayOk ? 0x800u : 0u);
        if (!SetInformationJobObject(job, 9, ref limits, Marshal.SizeOf(limits)) ||
            !AssignProcessToJobObject(job, GetCurrentProcess()))
            throw new System.ComponentModel.Win32Exception();
        return job;
    }
}
'@
$job = [KillOnCloseJob]::Enter($BreakawayOk.IsPresent)
$launcher = Start-Process $Exe -ArgumentList '--port', '0' -PassThru
Read-Host 'The page should be open in the browser; press Enter to close the job'
Write-Host "closing the job (launcher pid $($launcher.Id))"
