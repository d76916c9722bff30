# Tells whether the scanner found a virus, and not only what it could not
# look at:
#   awk -f realfind.awk MCSCAN.LOG
# A finding is a line "PATH: SIGNATURE FOUND"; the last ": " ends the path,
# which the upload names and which may hold anything. A signature
# Heuristics.Limits.Exceeded... is a file too big to scan whole, not a
# virus; and the lines of a file the daemon could not scan ("PATH: MESSAGE
# ERROR", "PATH: Failed to open file", "PATH: no reply from clamd") are no
# findings either.
# Exit status: 0 when a virus was found, 1 when not, 2 when awk fails.
match($0, /: [^ ]+ FOUND$/) && substr($0, RSTART + 2, RLENGTH - 8) !~ /^Heuristics\.Limits\.Exceeded/ { found = 1 }
END { exit !found }
