#!/usr/bin/env bash
# Backup and test restore of a ~100 MB generated pharmacy, against the same cryptographic work
# done by OpenSSL's command line in the same run, plus the peak memory of each against the file.
#
#   bench/backup_bench.sh [BUILD_DIR] [SALES]
#   TALLYMED_BENCH_DB=path/to/tallymed.sqlite bench/backup_bench.sh [BUILD_DIR]   (reuse a generated file)
#
# The reference ("openssl") is: `openssl kdf` PBKDF2-HMAC-SHA-256 with 180 000 iterations, plus
# AES-256-GCM over the database's bytes. `openssl enc` has no GCM mode, so the cipher part is
# given two ways: measured with `openssl enc -aes-256-ctr` over the real file (GCM is CTR plus
# the GHASH tag, so this is a lower bound), and computed from `openssl speed -evp aes-256-gcm`
# throughput at 16 KiB blocks. Tallymed's figure is the whole command: opening the database,
# its integrity and foreign-key checks, the snapshot, SHA-256, key derivation, encryption,
# Base64 and the flushed write (or, for the test restore: reading and decoding, key derivation,
# decryption, SHA-256, the temporary file and the integrity and foreign-key checks).
set -euo pipefail

build=${1:-build}
sales=${2:-60000}
admin="$build/tools/admin/tallymed-admin"
work=$(mktemp -d "${TMPDIR:-/tmp}/tallymed-backup-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
db="$work/tallymed.sqlite"
out="$work/bench.tmdbackup"
pass="benchmark passphrase"

if [ -n "${TALLYMED_BENCH_DB:-}" ]; then
    cp "$TALLYMED_BENCH_DB" "$db"
else
    echo "Generating 20000 products, 5 batches each, $sales sales ..."
    "$admin" generate "$db" --products 20000 --batches-per-product 5 --sales "$sales" --admin-password bench-admin-1 \
        >/dev/null
fi
size=$(stat -c %s "$db")
printf 'Database: %d bytes (%.1f MB)\n\n' "$size" "$(awk "BEGIN { print $size / 1000000 }")"

# Runs a command, prints "seconds peak_kB".
measure() {
    local f="$work/time.txt"
    /usr/bin/time -f '%e %M' -o "$f" "$@" >/dev/null 2>"$work/stderr.txt" < "${STDIN_FILE:-/dev/null}" ||
        { cat "$work/stderr.txt" >&2; return 1; }
    cat "$f"
}

printf '%s\n' "$pass" > "$work/pass.txt"
read -r backup_s backup_kb < <(STDIN_FILE="$work/pass.txt" measure "$admin" backup create "$db" "$out")
read -r test_s test_kb < <(STDIN_FILE="$work/pass.txt" measure "$admin" backup test "$out")

salt=$(openssl rand -hex 16)
read -r kdf_s kdf_kb < <(measure openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:$pass" \
    -kdfopt "hexsalt:$salt" -kdfopt iter:180000 PBKDF2)
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)
read -r ctr_s ctr_kb < <(measure openssl enc -aes-256-ctr -K "$key" -iv "$iv" -in "$db" -out "$work/ctr.bin")
rm -f "$work/ctr.bin"
gcm_bps=$(openssl speed -evp aes-256-gcm -bytes 16384 -seconds 2 2>/dev/null | awk 'tolower($1) == "aes-256-gcm" {print $2}' |
    sed 's/k$//')
gcm_s=$(awk "BEGIN { print $size / ($gcm_bps * 1000) }")

ref_ctr=$(awk "BEGIN { print $kdf_s + $ctr_s }")
ref_gcm=$(awk "BEGIN { print $kdf_s + $gcm_s }")
file_kb=$((size / 1024))

printf '%-44s %9s %12s\n' "" "seconds" "peak memory"
printf '%-44s %9.2f %9d kB\n' "tallymed-admin backup create" "$backup_s" "$backup_kb"
printf '%-44s %9.2f %9d kB\n' "tallymed-admin backup test" "$test_s" "$test_kb"
printf '%-44s %9.2f %9d kB\n' "openssl kdf PBKDF2 180000" "$kdf_s" "$kdf_kb"
printf '%-44s %9.2f %9d kB\n' "openssl enc aes-256-ctr (file to file)" "$ctr_s" "$ctr_kb"
printf '%-44s %9.2f\n' "aes-256-gcm at openssl speed throughput" "$gcm_s"
echo
printf 'Reference (kdf + ctr measured):   %.2f s\n' "$ref_ctr"
printf 'Reference (kdf + gcm from speed): %.2f s\n' "$ref_gcm"
printf 'Backup / reference (ctr):  %.2fx    Test restore / reference (ctr):  %.2fx\n' \
    "$(awk "BEGIN { print $backup_s / $ref_ctr }")" "$(awk "BEGIN { print $test_s / $ref_ctr }")"
printf 'Backup / reference (gcm):  %.2fx    Test restore / reference (gcm):  %.2fx\n' \
    "$(awk "BEGIN { print $backup_s / $ref_gcm }")" "$(awk "BEGIN { print $test_s / $ref_gcm }")"
printf 'Peak memory / file size: backup %.2fx, test restore %.2fx\n' \
    "$(awk "BEGIN { print $backup_kb / $file_kb }")" "$(awk "BEGIN { print $test_kb / $file_kb }")"
