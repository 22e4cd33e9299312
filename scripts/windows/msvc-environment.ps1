# Brings the 64-bit MSVC compiler's environment into this PowerShell session (what the "x64 Native
# Tools" prompt does), found through vswhere, so that CMake's Ninja generator finds cl.exe.
$ErrorActionPreference = 'Stop'
if (Get-Command cl.exe -ErrorAction SilentlyContinue) { return }
$vswhere = Join-Path ${env:ProgramFiles(x86)} 'Microsoft Visual Studio\Installer\vswhere.exe'
if (-not (Test-Path $vswhere)) {
    throw 'Visual Studio 2022 (or its Build Tools) with the "Desktop development with C++" workload is needed.'
}
$vs = & $vswhere -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath
if (-not $vs) { throw 'No Visual Studio with the x64 C++ tools was found.' }
$vcvars = Join-Path $vs 'VC\Auxiliary\Build\vcvars64.bat'
# Run vcvars64 in cmd and copy the environment it leaves into this process.
cmd /c "`"$vcvars`" >nul && set" | ForEach-Object {
    if ($_ -match '^([^=]+)=(.*)$') { [Environment]::SetEnvironmentVariable($Matches[1], $Matches[2]) }
}
