#!/bin/sh
# One plain-shell pipeline of the upload-service benchmark: for each upload
# given, the steps that talvo-spool takes around a check, straight from a
# shell: the claim (a move into a claims folder beside the drive), a copy of
# its own into the drive's upload folder, the SHA-256, the tools of a
# passing check run (baseline_check.sh) in the drive, the clean-up of what a
# run may leave, the move into the accepted folder and the removal of the
# claimed file.
#   sh baseline_spool.sh DRIVE ACCEPTED UPLOAD...
set -e
drive=$1 accepted=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
claims="$drive.claims"
mkdir -p "$drive/incoming" "$claims"
for upload in "$@"; do
  mv "$upload" "$claims/upload.zip"
  cp --reflink=auto "$claims/upload.zip" "$drive/incoming/upload.zip"
  sha256sum "$drive/incoming/upload.zip" >/dev/null
  (cd "$drive" && sh "$here/baseline_check.sh" incoming/upload.zip >/dev/null)
  rm -rf "$drive/90210" "$drive/90218" "$drive/temp.fil" "$drive/temp.fi1" "$drive/temp.lst" "$drive/mcscan.log"
  mv "$drive/incoming/upload.zip" "$accepted/${upload##*/}"
  rm "$claims/upload.zip"
done
