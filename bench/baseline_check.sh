#!/bin/sh
# The baseline of the whole-run benchmark: the tools that the default drive's
# batch files run for a passing upload, in the same order and with the same
# arguments, straight from a shell. Run in a drive laid out from drive/:
#   sh baseline_check.sh UPLOAD
set -e
upload=$1
unset UNZIP UNZIPOPT ZIPINFO ZIPINFOOPT ZIP ZIPOPT
mkdir 90210
# The integrity test (pktest.bat), with its trial extraction, which stays
# for the extraction along with the upload's identity.
test -f "$upload" -a ! -h "$upload"
timeout --foreground -k 10 300 unzip -t -qq -P talvo-no-password "$upload" </dev/null >/dev/null
timeout --foreground -k 10 60 talvo-zipcheck "$upload" </dev/null >temp.kep
timeout --foreground -k 10 60 unzip -Z1 "$upload" </dev/null >temp.nam
timeout --foreground -k 10 60 unzip -Zv "$upload" </dev/null >temp.lst
timeout --foreground -k 10 60 find 90210 -mindepth 1 -maxdepth 1 </dev/null >temp.fnd
timeout --foreground -k 10 60 awk -v before=1 -f entries.awk unsafe.pat temp.fnd temp.nam temp.lst </dev/null
timeout --foreground -k 10 300 unzip -j -B -qq -P talvo-no-password "$upload" -d 90210 </dev/null >/dev/null
timeout --foreground -k 10 60 find 90210 -mindepth 1 -ls </dev/null >temp.fnd
timeout --foreground -k 10 60 awk -f entries.awk temp.nam temp.lst temp.fnd </dev/null
rm temp.lst temp.nam temp.fnd
echo 0 >temp.fil
rm temp.fil
# The extraction (pkunzipb.bat): the copy of the upload, and the proof that
# the upload kept its identity, so that the trial's extraction stands.
cp "$upload" temp.unz
# (An upload written within the clock tick before the test has no identity:
# the batch file would then extract again; the baseline goes on.)
timeout --foreground -k 10 60 talvo-zipcheck --unchanged temp.kep "$upload" </dev/null >/dev/null || :
rm temp.kep
# The virus scan (mcscan.bat).
db=
if timeout --foreground 10 test -e /var/lib/clamav/main.cvd -o -e /var/lib/clamav/main.cld \
    -o -e /var/lib/clamav/daily.cvd -o -e /var/lib/clamav/daily.cld; then
  db="-d /var/lib/clamav"
fi
mkdir scantemp
# shellcheck disable=SC2086
timeout --foreground -k 10 900 clamscan -r --no-summary --infected --alert-encrypted --alert-exceeds-max \
  --tempdir scantemp -d talvo.hdb $db 90210 temp.unz </dev/null
rmdir scantemp
echo 0 >temp.fi1
rm temp.fi1 temp.unz
# The clean-up of the work directory.
chmod -R u+w 90210
mkdir 90218
printf 'Y \r\n \r\n \r\n' >90218/y.xxx
rm -f 90210/*
rm 90218/y.xxx
rmdir 90210 90218
# The archive comment (pkzip.bat).
timeout --foreground -k 10 120 zip -z -q "$upload" <comment.asi
