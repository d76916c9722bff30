# Reads what talvo-clamdscan said of the two probes of the drive and tells whether
# the daemon reports what it cannot look at, as the scan needs it to:
#   awk -f clamdchk.awk FINDINGS
# clamdenc.zip holds an encrypted entry, clamddep.zip is nested 64 archives
# deep. A daemon that reports the first as encrypted and the second as over
# its limits raises an alert for both kinds of file; one that passes either
# as clean would pass an unscanned upload as clean too.
# Exit status: 0 when both were reported, 1 when not, 2 when awk fails.
{ line = tolower($0) }
line ~ /clamdenc\.zip: heuristics\.encrypted\.[^ ]+ found$/ { encrypted = 1 }
line ~ /clamddep\.zip: heuristics\.limits\.exceeded\.[^ ]+ found$/ { limits = 1 }
END { exit !(encrypted && limits) }
