# What the Windows packages hold, its signing, and the installer built from it with wixl. Sourced
# by scripts/package and by the installer's tests (tests/windows-wizard/installer_under_wine.sh),
# so that what is tested is built the way what is shipped is.
# shellcheck shell=bash

# Copies what the Windows packages hold from the cross build BUILD (velmora.exe and velmora-cli.exe
# built there, stripped, and signed when signing_asked) and the tree into the folder STAGE: the
# programs, LICENSE.txt, README.md, and the icon that the installer's entry in Installed apps shows.
stage_windows_files() {
    local build=$1 stage=$2 program
    mkdir -p "$stage"
    for program in velmora.exe velmora-cli.exe; do
        x86_64-w64-mingw32-strip -o "$stage/$program" "$build/$program"
    done
    if signing_asked; then
        sign_windows_files "$build" "$stage/velmora.exe" "$stage/velmora-cli.exe" || return 1
    fi
    cp LICENSE "$stage/LICENSE.txt"
    cp README.md "$stage/README.md"
    cp "$build/wizard-win32/velmora.ico" "$stage/velmora.ico"
}

# True when the builder named a certificate to sign with: VELMORA_SIGN_PFX, a PKCS#12 file with
# the certificate, its chain and the private key, and VELMORA_SIGN_PASSWORD_FILE, a file whose
# first line is that file's password (never given on a command line, where others can read it).
signing_asked() {
    [ -n "${VELMORA_SIGN_PFX:-}" ]
}

# Signs each file given in place with Authenticode (osslsigncode, SHA-256), described as Velmora
# with the home page BUILD's cache holds. VELMORA_SIGN_TIMESTAMP, when set, names an RFC 3161
# time-stamp server whose stamp keeps the signature valid after the certificate expires; without
# it the signature holds no time stamp (so the tests sign offline).
sign_windows_files() {
    local build=$1 file
    shift
    local password=${VELMORA_SIGN_PASSWORD_FILE:-}
    if [ ! -f "$VELMORA_SIGN_PFX" ] || [ -z "$password" ] || [ ! -f "$password" ]; then
        echo "VELMORA_SIGN_PFX must name a PKCS#12 file and VELMORA_SIGN_PASSWORD_FILE" \
            "the file with its password" >&2
        return 1
    fi
    local home
    home=$(cmake -N -L "$build" 2>/dev/null | sed -n 's/^VELMORA_HOME_URL:STRING=//p')
    local options=(-pkcs12 "$VELMORA_SIGN_PFX" -readpass "$password" -h sha256 -n Velmora)
    [ -z "$home" ] || options+=(-i "$home")
    [ -z "${VELMORA_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$VELMORA_SIGN_TIMESTAMP")
    for file in "$@"; do
        osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >/dev/null ||
            { rm -f "$file.signed"; echo "osslsigncode could not sign $file" >&2; return 1; }
        mv "$file.signed" "$file"
    done
}

# Builds the installer OUT from the staged folder STAGE, with the WiX source that CMake filled in
# in BUILD, and signs it when signing_asked; VERSION, when given, stands for the project's.
make_msi() {
    local build=$1 stage=$2 out=$3 version=${4:-}
    local source=$build/packaging/windows/velmora.wxs
    [ -f "$source" ] || { echo "$source is missing: configure $build first" >&2; return 1; }
    # The Installed apps entry's size: the installed files', in KiB, rounded up.
    local bytes
    bytes=$(cat "$stage/velmora.exe" "$stage/velmora-cli.exe" "$stage/LICENSE.txt" | wc -c)
    # wixl 0.101 finds an icon by a relative name only: it runs in the staged folder.
    local defines=(-D Files=. -D "SizeKb=$(((bytes + 1023) / 1024))")
    [ -z "$version" ] || defines+=(-D "Version=$version")
    source=$(realpath "$source")
    out=$(realpath -m "$out")
    rm -f "$out"
    (cd "$stage" && wixl --arch x64 "${defines[@]}" -o "$out" "$source") || return 1
    # What wixl 0.101 writes wrongly, put right in its tables:
    # - the registry root HKMU, HKCU for one user and HKLM for all, is -1 in the Registry table;
    #   wixl writes 4, which Windows Installer does not know and skips every value under;
    # - an installed build of the same version must be replaced too, or rebuilding a version
    #   would leave two entries: the upgrade's range takes its maximum, the product's own version
    #   (WiX's AllowSameVersionUpgrades, which wixl 0.101 lacks). The column is part of the
    #   table's key, so the row is written anew.
    local code product_version
    code=$(msi_property "$out" UpgradeCode)
    product_version=$(msi_property "$out" ProductVersion)
    # 513: features migrated, and the maximum version included.
    msibuild "$out" -q "UPDATE Registry SET Root = -1 WHERE Root = 4" \
        -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
        -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty)
            VALUES ('$code', '$product_version', 513, 'WIX_UPGRADE_DETECTED')" || return 1
    if signing_asked; then
        sign_windows_files "$build" "$out" || return 1
    fi
}

# The value of a property in the MSI's Property table.
msi_property() {
    msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
