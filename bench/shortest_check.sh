#!/bin/sh
# The shortest sound shell script that checks an upload as the check run
# does: test the archive (with unzip and the reader that proves every byte
# belongs to an entry), extract it, scan what came out and the archive
# itself through the resident daemon, stamp the comment. Any failure stops it
# (set -e), a find included. Run in a drive whose clamd.cfg names the daemon:
#   sh shortest_check.sh UPLOAD
set -e
upload=$1
unset UNZIP UNZIPOPT ZIPINFO ZIPINFOOPT ZIP ZIPOPT
unzip -tqq -P talvo-no-password "$upload" </dev/null
talvo-zipcheck "$upload" </dev/null >/dev/null
mkdir 90210
unzip -j -B -qq -P talvo-no-password "$upload" -d 90210 </dev/null
clamdscan -c clamd.cfg --fdpass --no-summary --infected 90210 "$upload" </dev/null
chmod -R u+w 90210
rm -rf 90210
zip -z -q "$upload" <comment.asi
