# The Windows counterpart of scripts/test: builds (scripts\windows\build.ps1) and runs every test of
# the Windows build. The checks that exist only to guard the Windows build from Linux (the MinGW
# syntax pass and the installer from stand-ins) are left out by the windows test preset.
#   powershell -ExecutionPolicy Bypass -File scripts\windows\test.ps1
$ErrorActionPreference = 'Stop'
& (Join-Path $PSScriptRoot 'build.ps1')
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
Set-Location (Resolve-Path (Join-Path $PSScriptRoot '..\..'))
$env:QT_QPA_PLATFORM = 'offscreen'
ctest --preset windows --timeout 900
exit $LASTEXITCODE
