# The Windows counterpart of scripts/run's build: configures with the vcpkg manifest (vcpkg.json
# builds the pinned libraries on the first run, which takes a long time once), builds, lays out the
# installed folder with windeployqt, and builds the installer when NSIS is installed.
#   powershell -ExecutionPolicy Bypass -File scripts\windows\build.ps1
# Needs: Visual Studio 2022 or its Build Tools (C++ workload), CMake 3.25+ and Ninja (both come with
# Visual Studio), a vcpkg checkout named by the VCPKG_ROOT environment variable, and NSIS for the
# installer (optional).
$ErrorActionPreference = 'Stop'
$root = Resolve-Path (Join-Path $PSScriptRoot '..\..')
Set-Location $root
if (-not $env:VCPKG_ROOT -or -not (Test-Path (Join-Path $env:VCPKG_ROOT 'scripts\buildsystems\vcpkg.cmake'))) {
    throw 'Set VCPKG_ROOT to a vcpkg checkout (the folder with scripts\buildsystems\vcpkg.cmake), then run this again.'
}
. (Join-Path $PSScriptRoot 'msvc-environment.ps1')

cmake --preset windows
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
cmake --build --preset windows
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
$stage = Join-Path $root 'build-windows\stage'
if (Test-Path $stage) { Remove-Item -Recurse -Force $stage }
cmake --install build-windows --prefix $stage
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }

$makensis = Get-Command makensis.exe -ErrorAction SilentlyContinue
if (-not $makensis) {
    $candidate = Join-Path ${env:ProgramFiles(x86)} 'NSIS\makensis.exe'
    if (Test-Path $candidate) { $makensis = Get-Item $candidate }
}
$version = (Select-String -Path (Join-Path $root 'CMakeLists.txt') -Pattern 'project\(Tallymed VERSION ([0-9.]+)').Matches[0].Groups[1].Value
if ($makensis) {
    $installer = Join-Path $root "build-windows\tallymed-$version-setup.exe"
    & $makensis.Source /V2 "/DVERSION=$version" "/DSTAGE_DIR=$stage" "/DOUT_FILE=$installer" (Join-Path $root 'packaging\windows\tallymed.nsi')
    if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
    Write-Host "Installer: $installer"
} else {
    Write-Host "Installed program: $stage\tallymed.exe (install NSIS to get the installer)"
}
