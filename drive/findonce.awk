# Shows the scanner's findings, each once:
#   awk -f findonce.awk MCSCAN.LOG
# The scan looks at the extracted files and at TEMP.UNZ, the upload's own
# copy, so a virus in one entry is found twice: in the entry, and in the
# copy that holds it. A line of TEMP.UNZ whose signature an extracted file
# was found with goes; every other line stays, in its order (a second
# infected entry keeps its own line, and so does a finding in TEMP.UNZ
# alone). A line reads "PATH: SIGNATURE FOUND"; the last ": " ends the path.
# Exit status: 0, or 2 when awk fails.
{
	line[NR] = $0
	copy[NR] = 0
	if (match($0, /: [^ ]+ FOUND$/)) {
		signature[NR] = substr($0, RSTART + 2, RLENGTH - 8)
		path = tolower(substr($0, 1, RSTART - 1))
		if (path ~ /(^|[\/\\])temp\.unz$/) copy[NR] = 1
		else extracted[signature[NR]] = 1
	}
}
END {
	for (n = 1; n <= NR; n++)
		if (!copy[n] || !(signature[n] in extracted)) print line[n]
}
