#!/usr/bin/env bash
# scripts/release, read from Linux: the zip's files, its checksums, the settings templates as the
# program and a store read them (Big5, CR LF, every key, the placeholders), --fill, and what it
# refuses. It cross-builds the stores' exe, so the Windows stage of the tests runs it:
#   release_test.sh OUT    the plain zip is left in OUT, for the tests under Wine
# Prints what failed; exits 1 if anything did.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: release_test.sh OUT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

version=$(sed -n 's/^project(DataUpload VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
commit=$(git -C "$repo" rev-parse --short=12 HEAD)
# A tree with changes makes only a trial zip, named so.
dirty=() suffix=""
if [ -n "$(git -C "$repo" status --porcelain)" ]; then
    dirty=(--dirty) suffix="-dirty"
fi

# The value of KEY in SECTION of an INI text on standard input, by the program's rules: ";"
# comments, names without regard to case, spaces around dropped, the first one counts, matching
# quotes removed. "(none)" when the key is not there.
ini_value() {
    tr -d '\r' | awk -v section="$1" -v key="$2" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    { line = trim($0) }
    line == "" || line ~ /^;/ { next }
    line ~ /^\[/ { in_section = tolower(trim(substr(line, 2, index(line, "]") - 2))) == tolower(section); next }
    in_section && index(line, "=") && tolower(trim(substr(line, 1, index(line, "=") - 1))) == tolower(key) {
      value = trim(substr(line, index(line, "=") + 1))
      if (value ~ /^".*"$/ || value ~ /^'"'"'.*'"'"'$/) value = substr(value, 2, length(value) - 2)
      print value; found = 1; exit
    }
    END { if (!found) print "(none)" }'
}

# Each line of FILE ends in CR LF; FILE is Big5 text (code page 950) with Chinese in it.
expect_big5_crlf() {
    local file=$1
    { [ "$(grep -ac $'\r$' "$file")" = "$(wc -l <"$file")" ] &&
        [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ]; } ||
        fail "$(basename "$file"): a line without CR LF"
    iconv -f CP950 -t UTF-8 "$file" >/dev/null 2>&1 || fail "$(basename "$file"): not Big5 text"
    LC_ALL=C grep -q $'[\x80-\xff]' "$file" || fail "$(basename "$file"): no Chinese in it"
    ! iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || fail "$(basename "$file"): UTF-8, not Big5"
}

# Every key of a template has a comment above it in Chinese and English (keys in a run share
# one); every other line is a comment, a section or empty.
expect_commented_keys() {
    iconv -f CP950 -t UTF-8 "$1" | tr -d '\r' | awk -v file="$(basename "$1")" '
    /^$/ { chinese = english = 0; next }
    /^;/ { if ($0 ~ /[\200-\377]/) chinese = 1; if ($0 ~ /[A-Za-z][A-Za-z][A-Za-z]/) english = 1; next }
    /^\[[A-Za-z]+\]$/ { next }
    /^[A-Za-z_ ]+=/ { if (!chinese || !english) print "FAILED: " file ": " $0 " has no comment in Chinese and English"; next }
    { print "FAILED: " file ": not a comment, section or key: " $0 }' | grep . && failed=1
    return 0
}

# ---- the plain zip --------------------------------------------------------------------------------
rm -rf "$out"
if ! "$repo/scripts/release" "${dirty[@]}" --dist "$out" >"$work/release.out" 2>&1; then
    cat "$work/release.out"
    fail "scripts/release ${dirty[*]}"
    exit 1
fi
zip="$out/DataUpload-$version$suffix-win32.zip"
[ -f "$zip" ] || {
    fail "no $zip: $(ls "$out")"
    exit 1
}
[ "$(find "$out" -mindepth 1 | wc -l)" = 1 ] || fail "more than the zip in $out: $(ls "$out")"

# The files lie at the top of the zip: "Extract All" into C:\DataUpload puts them there.
[ "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "DataUpload.exe Quorvel.ini README-store.txt SHA256SUMS dbxconnections.ini httpset.ini " ] ||
    fail "the zip holds: $(unzip -Z1 "$zip" | tr '\n' ' ')"
unzip -q "$zip" -d "$work/plain"
(cd "$work/plain" && sha256sum --quiet -c SHA256SUMS) || fail "the checksums do not verify"
[ "$(cut -c 67- "$work/plain/SHA256SUMS" | tr -d '\r' | sort | tr '\n' ' ')" = "DataUpload.exe Quorvel.ini README-store.txt dbxconnections.ini httpset.ini " ] ||
    fail "SHA256SUMS lists: $(cut -c 67- "$work/plain/SHA256SUMS")"

# The exe is the stores' build as it is shipped.
exe="$work/plain/DataUpload.exe"
cmp -s "$exe" "$repo/build-windows/bin/DataUpload.exe" || fail "the zip's exe is not build-windows' DataUpload.exe"
headers=$(i686-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-i386' <<<"$headers" || fail "the exe is not 32-bit"
grep -q 'large address aware' <<<"$headers" || fail "the exe is not large-address-aware"
! i686-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' || fail "the exe carries debug symbols"

# README-store.txt: UTF-8 with a byte order mark, CR LF, both languages, the build it came with.
readme="$work/plain/README-store.txt"
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README-store.txt has no byte order mark"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || fail "README-store.txt is not UTF-8"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README-store.txt: a line without CR LF"
grep -q "^DataUpload $version (commit $commit$suffix)"$'\r$' "$readme" || fail "README-store.txt names no build"
for part in "DataUpload --check" "gds32.dll" "C:\\DataUpload.log" "請勿手動關閉此程式" "What to send to support" "要寄給支援人員什麼"; do
    grep -qF "$part" "$readme" || fail "README-store.txt says nothing of: $part"
done

# Every key as the program reads it: "<>" stands for a placeholder to be filled in.
keys=(
    "httpset.ini|set|host|<>" "httpset.ini|set|port|<>" "httpset.ini|set|user_name|<>"
    "httpset.ini|set|password|<>" "httpset.ini|set|driver|<>" "httpset.ini|set|scheme|<>"
    "httpset.ini|set|ca_file|<>" "httpset.ini|set|on_failure|<>" "httpset.ini|set|retry_hours|12"
    "Quorvel.ini|privite|stockid|<>"
    "dbxconnections.ini|Lindam|DriverName|Interbase" "dbxconnections.ini|Lindam|Database|<>"
    "dbxconnections.ini|Lindam|RoleName|RoleName" "dbxconnections.ini|Lindam|User_Name|<>"
    "dbxconnections.ini|Lindam|Password|<>" "dbxconnections.ini|Lindam|ServerCharSet|"
    "dbxconnections.ini|Lindam|SQLDialect|3" "dbxconnections.ini|Lindam|BlobSize|-1"
    "dbxconnections.ini|Lindam|CommitRetain|False" "dbxconnections.ini|Lindam|WaitOnLocks|True"
    "dbxconnections.ini|Lindam|ErrorResourceFile|" "dbxconnections.ini|Lindam|LocaleCode|0000"
    "dbxconnections.ini|Lindam|Interbase TransIsolation|ReadCommited"
    "dbxconnections.ini|Lindam|Trim Char|False"
)
for entry in "${keys[@]}"; do
    IFS='|' read -r file section key expected <<<"$entry"
    value=$(ini_value "$section" "$key" <"$work/plain/$file")
    if [ "$expected" = "<>" ]; then
        [[ $value == "<"*">" ]] || fail "$file [$section] $key: \"$value\", not a placeholder"
    else
        [ "$value" = "$expected" ] || fail "$file [$section] $key: \"$value\", not \"$expected\""
    fi
done
for file in httpset.ini Quorvel.ini dbxconnections.ini; do
    expect_big5_crlf "$work/plain/$file"
    expect_commented_keys "$work/plain/$file"
    # No key beyond the table's.
    n=$(tr -d '\r' <"$work/plain/$file" | grep -c '^[A-Za-z]')
    [ "$n" = "$(printf '%s\n' "${keys[@]}" | grep -c "^$file|")" ] || fail "$file: $n keys"
done

# ---- --fill: a head office's values, every store's but stockid ------------------------------------
mkdir "$work/office"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/office/ca.key" \
    -out "$work/office/chain-ca.pem" -subj /CN=chain-ca -days 30 2>/dev/null || fail "openssl: a CA"
# UTF-8 as any editor writes it here, names in any case, spaces and quotes as the program allows.
cat >"$work/office/north.ini" <<'END'
; the chain's north region
[SET]
Host = pos.example.com
port=443
user_name=STORE
password="pa%%ss word"
driver=ado
scheme=https
ca_file=chain-ca.pem
on_failure=retry
retry_hours=24
[Lindam]
Database=127.0.0.1:C:\門市\POSDATA.GDB
User_Name=SYSDBA
Password=masterkey
END
if ! "$repo/scripts/release" "${dirty[@]}" --fill "$work/office/north.ini" --dist "$work/dist" >"$work/fill.out" 2>&1; then
    cat "$work/fill.out"
    fail "scripts/release --fill"
else
    filled="$work/dist/DataUpload-$version$suffix-win32-north.zip"
    [ "$(stat -c %a "$filled")" = 600 ] || fail "the filled zip, with passwords, is readable by others: $(stat -c %a "$filled")"
    unzip -q "$filled" -d "$work/filled"
    (cd "$work/filled" && sha256sum --quiet -c SHA256SUMS) || fail "the filled zip's checksums do not verify"
    grep -q ' chain-ca.pem'$'\r$' "$work/filled/SHA256SUMS" || fail "SHA256SUMS does not list chain-ca.pem"
    cmp -s "$work/filled/chain-ca.pem" "$work/office/chain-ca.pem" || fail "chain-ca.pem changed on its way"
    for entry in "httpset.ini|set|host|pos.example.com" "httpset.ini|set|port|443" \
        "httpset.ini|set|password|pa%%ss word" "httpset.ini|set|scheme|https" \
        "httpset.ini|set|ca_file|chain-ca.pem" "httpset.ini|set|retry_hours|24" \
        "Quorvel.ini|privite|stockid|<store id>" \
        "dbxconnections.ini|Lindam|DriverName|Interbase" \
        "dbxconnections.ini|Lindam|Password|masterkey"; do
        IFS='|' read -r file section key expected <<<"$entry"
        value=$(ini_value "$section" "$key" <"$work/filled/$file")
        [ "$value" = "$expected" ] || fail "filled $file [$section] $key: \"$value\", not \"$expected\""
    done
    # The value's Chinese is turned into Big5 with the rest of the file.
    [ "$(iconv -f CP950 -t UTF-8 "$work/filled/dbxconnections.ini" | ini_value Lindam Database)" = \
        '127.0.0.1:C:\門市\POSDATA.GDB' ] || fail "the database path with Chinese: $(ini_value Lindam Database <"$work/filled/dbxconnections.ini")"
    # Only the values changed: the comments are the plain zip's.
    diff <(grep -a '^;' "$work/plain/httpset.ini") <(grep -a '^;' "$work/filled/httpset.ini") >/dev/null ||
        fail "the filled httpset.ini's comments differ from the template's"
    expect_big5_crlf "$work/filled/dbxconnections.ini"
fi

# What --fill refuses, before anything is built: each case a fill file and the reason.
printf '[set]\nhost=\xa4\xa4\n' >"$work/office/big5.ini"
printf -- '-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n' >"$work/office/with-key.pem"
cat "$work/office/ca.key" >>"$work/office/with-key.pem"
refusals=(
    $'[privite]\nstockid=S001|stockid is each store\'s own'
    $'[set]\nhots=x|httpset.ini has no key "hots" in [set]'
    $'[Lindam]\nSQLDialect=1|"SQLDialect" of dbxconnections.ini stays as the template has it'
    $'[Lindam]\nDriverName=Oracle|"DriverName" of dbxconnections.ini stays'
    $'[set]\npassword=50%|"password" has a lone "%"'
    $'[set]\nuser_name=a%%%b|"user_name" has a lone "%"'
    $'[set]\nhost=|"host" is empty'
    $'[set]\nhost=a\nHOST=b|HOST is given twice in [set]'
    $'[server]\nhost=a|[server] is not a section'
    $'host=a|host stands before any section'
    $'[set]\nca_file=missing.pem|ca_file missing.pem: no such file'
    $'[set]\nca_file=with-key.pem|holds a private key'
    'big5.ini|not UTF-8 text'
)
for refusal in "${refusals[@]}"; do
    text=${refusal%%|*} reason=${refusal#*|}
    settings="$work/office/$text"
    if [[ $text != *.ini ]]; then
        settings="$work/office/case.ini"
        printf '%s\n' "$text" >"$settings"
    fi
    rm -rf "$work/refused"
    msg=$("$repo/scripts/release" "${dirty[@]}" --fill "$settings" --dist "$work/refused" 2>&1)
    status=$?
    ((status == 1)) || fail "--fill ${text//$'\n'/ }: exit $status"
    [[ $msg == *"$reason"* ]] || fail "--fill ${text//$'\n'/ }: \"$msg\""
    [ ! -e "$work/refused" ] || fail "--fill ${text//$'\n'/ }: made $(ls "$work/refused")"
done

# ---- a tree with changes: refused before anything is built, unless --dirty -------------------------
git clone -q "$repo" "$work/clone" || fail "git clone"
for change in "echo >>README.md" "touch app/new.cpp"; do
    (cd "$work/clone" && git checkout -q -- . && git clean -qfd && eval "$change")
    msg=$("$work/clone/scripts/release" 2>&1)
    status=$?
    ((status == 1)) || fail "$change: exit $status"
    [[ $msg == *"the tree has uncommitted changes"* ]] || fail "$change: \"$msg\""
    { [ ! -e "$work/clone/build-windows" ] && [ ! -e "$work/clone/dist" ]; } || fail "$change: built anyway"
done

exit $failed
