# Reads what Info-ZIP says an archive holds and decides whether its flat
# extraction into the work directory can be whole and removed again.
#   awk -f entries.awk NAMES DETAILS [EXTRACTED]
#   awk -v before=1 -f entries.awk PATTERNS LISTING NAMES DETAILS
# NAMES is the list of "unzip -Z1" (one entry a line), DETAILS the listing of
# "unzip -Zv", EXTRACTED (after the extraction) the listing of
# "find WORKDIR -mindepth 1 -ls".
# PATTERNS (with before=1) is a file of extended regular expressions, one a
# line: a name of NAMES that matches one is unsafe (an absolute path, a
# drive, a climb out of the work directory), as "grep -E -f" would find it.
# LISTING (with before=1) is what "find WORKDIR -mindepth 1 -maxdepth 1" said
# before the extraction: the work directory must be empty for the
# extraction's files to be told from anything else.
# Exit status: 0 when every entry can be extracted and removed (and, given
# EXTRACTED, when the work directory holds exactly the entries' files and
# bytes and nothing else, each under a name the DOS delete can remove);
# 1 when not; 2 when awk itself fails, a file given cannot be read, or the
# work directory was not empty before (a failure of the entries wins).
#
# An entry fails when its name holds a control character or NUL (the listing
# shows most as ^X and cuts a name short at NUL, so its length differs from
# the stored one; DEL it shows as it is) or a backslash; when its last part is a DOS device name with
# any extension; when it is a directory that holds data; when it is
# encrypted; when its attributes make it a link, whatever system made it;
# when two flat names differ in case only (the DOS layer refuses a name
# that matches two host entries, so neither could be removed); and when
# more than kMaxSameName entries share one flat name, since the extraction
# keeps each under a new name and that takes time with the square of their
# number.
# Comments of the archive or of an entry are shown in the details listing
# too: a value is taken only the first time it appears for an entry, and an
# entry heading found in a comment makes the count differ from NAMES.

BEGIN {
  kMaxSameName = 1000
  bad = 0
  entries = 0
  names = 0
  files = 0
  bytes = 0
  found = 0
  foundBytes = 0
  expect = 0
  unsure = 0
  patterns = 0
  first = before ? 3 : 1
  namesFile = ARGV[first]
  detailsFile = ARGV[first + 1]
}

before && FILENAME == ARGV[1] { pattern[++patterns] = $0; next }
before && FILENAME == ARGV[2] { unsure = 1; next }

FILENAME == namesFile {
  names++
  for (i = 1; i <= patterns; i++) if ($0 ~ pattern[i]) bad = 1
  next
}

FILENAME == detailsFile {
  if ($0 ~ /^Central directory entry #[0-9]+:$/) {
    finishEntry()
    entries++
    expect = 1
    open = 1
    delete seen
    next
  }
  if (expect == 1) { expect = ($0 ~ /^-+$/) ? 2 : 0; next }
  if (expect == 2) { expect = ($0 == "") ? 3 : 0; next }
  if (expect == 3) {
    name = substr($0, 3)
    seen["name"] = 1
    expect = 0
    next
  }
  if (!open) next
  if ($0 ~ /^  uncompressed size: / && !("size" in seen)) { seen["size"] = $3 + 0 }
  if ($0 ~ /^  length of filename: / && !("length" in seen)) { seen["length"] = $4 + 0 }
  if ($0 ~ /^  file security status: / && !("security" in seen)) { seen["security"] = $4 }
  if ($0 ~ /file attributes \(12[0-7][0-7][0-7][0-7] octal\)/) seen["link"] = 1
  next
}

# The work directory after the extraction: regular files only, as many as
# the entries that are files, with as many bytes in all.
# Each must have a name that the DOS delete of the clean-up can remove: no
# device name, whatever the listing said the entry was called.
{
  found++
  if (substr($3, 1, 1) != "-") bad = 1
  foundBytes += $7
  flat = $0
  sub(/.*\//, "", flat)
  if (isDeviceName(tolower(flat))) bad = 1
}

function isDeviceName(lower) {
  return lower ~ /^(con|nul|aux|prn|com[1-9]|lpt[1-9]|clock\$)(\..*)?$/
}

function finishEntry(   flat, lower) {
  if (!open) return
  open = 0
  if (!("name" in seen) || !("size" in seen) || !("length" in seen) || !("security" in seen)) { bad = 1; return }
  if (length(name) != seen["length"]) bad = 1
  if (index(name, "\\") > 0 || name ~ /[\001-\037\177]/) bad = 1
  if (seen["security"] != "not") bad = 1
  if ("link" in seen) bad = 1
  if (name ~ /\/$/) {
    if (seen["size"] != 0) bad = 1
    return
  }
  flat = name
  sub(/.*\//, "", flat)
  lower = tolower(flat)
  if (isDeviceName(lower)) bad = 1
  if (!(lower in spelling)) spelling[lower] = flat
  else if (spelling[lower] != flat) bad = 1
  if (++same[lower] > kMaxSameName) bad = 1
  files++
  bytes += seen["size"]
}

END {
  finishEntry()
  if (entries != names) bad = 1
  if (ARGC > first + 2 && (found != files || foundBytes != bytes)) bad = 1
  if (bad) exit 1
  exit unsure ? 2 : 0
}
