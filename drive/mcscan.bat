@ECHO OFF
REM Virus scan of the work directory \90210, and of TEMP.UNZ, the copy of the
REM upload that the extraction leaves once it has extracted the archive whole
REM (ClamAV unpacks ZIP archives on its own, so whatever the extraction
REM missed is looked at all the same).
REM The scan goes through the resident ClamAV daemon named in CLAMD.CFG when
REM one answers there and reports what it cannot look at (an encrypted file,
REM a file over its limits), as the two probes CLAMDENC.ZIP and CLAMDDEP.ZIP
REM show; talvo-clamdscan hands it the open files, so the daemon's own
REM account needs no access to the drive. Otherwise clamscan scans, loading
REM the signatures itself.
REM Leaves TEMP.FI1 holding 1 when a virus is found (an encrypted archive
REM counts as one), 0 when the scan is clean, and no TEMP.FI1 when the scan
REM could not run (a missing scanner, a scanner error, a daemon that stopped
REM answering, a time-out, no TEMP.UNZ since the extraction failed) or could
REM not look at everything (a file too big to scan whole): the check run then
REM stops with its fatal report, the upload never passes unchecked, and it is
REM not deleted for want of a scan.
REM A read-only file left behind is made writable first, so that it goes.
IF EXIST TEMP.FI1 ATTRIB -R TEMP.FI1 >NUL
IF EXIST TEMP.FI1 DEL TEMP.FI1
IF EXIST MCSCAN.LOG ATTRIB -R MCSCAN.LOG >NUL
IF EXIST MCSCAN.LOG DEL MCSCAN.LOG
IF EXIST CLAMD.CHK ATTRIB -R CLAMD.CHK >NUL
IF EXIST CLAMD.CHK DEL CLAMD.CHK
REM A log that stays would be read as the findings of this scan.
IF EXIST MCSCAN.LOG GOTO STUCK
IF NOT EXIST TEMP.UNZ GOTO UNEXTRACTED
REM The daemon, when the drive names one and it answers as the scan needs.
REM One that does not answer leaves the scan to clamscan; one that answers
REM but passes a probe as clean is not used, and says so.
REM A daemon proven fit is known by its identity (the boot, its process id
REM and start time), kept in CLAMD.FIT: the probes run again only for a
REM daemon started since, or one whose identity cannot be read.
IF NOT EXIST CLAMD.CFG GOTO LOCAL
IF EXIST CLAMD.CHK GOTO LOCAL
IF EXIST CLAMD.NEW ATTRIB -R CLAMD.NEW >NUL
IF EXIST CLAMD.NEW DEL CLAMD.NEW
IF EXIST CLAMD.NEW GOTO LOCAL
REM The interpreter stops each host program when TALVO_TIME_LIMIT seconds
REM are up (errorlevel 124); the limit is cleared again at the end.
REM The daemon of CLAMD.FIT scans at once: with --known, talvo-clamdscan
REM scans only through the daemon whose identity CLAMD.FIT holds, and leaves
REM 3, having scanned nothing, when another answers or none does.
IF NOT EXIST CLAMD.FIT GOTO IDENTIFY
SET TALVO_TIME_LIMIT=900
talvo-clamdscan --known CLAMD.FIT CLAMD.CFG \90210 TEMP.UNZ <NUL >MCSCAN.LOG
IF ERRORLEVEL 128 GOTO SCANNED
IF ERRORLEVEL 126 GOTO IDENTIFY
IF ERRORLEVEL 4 GOTO SCANNED
IF ERRORLEVEL 3 GOTO IDENTIFY
GOTO SCANNED
:IDENTIFY
IF EXIST MCSCAN.LOG DEL MCSCAN.LOG
SET TALVO_TIME_LIMIT=60
REM talvo-clamdid: 0 the daemon of CLAMD.FIT, 1 another (its identity is in
REM CLAMD.NEW), anything else unknown.
talvo-clamdid CLAMD.CFG CLAMD.FIT <NUL >CLAMD.NEW
IF ERRORLEVEL 2 GOTO UNKNOWN
IF NOT ERRORLEVEL 1 GOTO DAEMON
GOTO PROBE
:UNKNOWN
DEL CLAMD.NEW
:PROBE
talvo-clamdscan CLAMD.CFG CLAMDENC.ZIP CLAMDDEP.ZIP <NUL >CLAMD.CHK
REM talvo-clamdscan: 1 the probes were found; 0 nothing was, 2 and up no
REM daemon answered (or an error), 124 its time limit, 126 and 127 no
REM talvo-clamdscan.
IF ERRORLEVEL 2 GOTO LOCAL
IF NOT ERRORLEVEL 1 GOTO UNFIT
awk -f CLAMDCHK.AWK CLAMD.CHK <NUL
IF ERRORLEVEL 1 GOTO UNFIT
IF EXIST CLAMD.NEW COPY CLAMD.NEW CLAMD.FIT >NUL
:DAEMON
REM From here on the daemon scans: if it stops answering, there is no
REM verdict, and no second try with clamscan either.
SET TALVO_TIME_LIMIT=900
talvo-clamdscan CLAMD.CFG \90210 TEMP.UNZ <NUL >MCSCAN.LOG
GOTO SCANNED
:UNFIT
IF EXIST CLAMD.FIT DEL CLAMD.FIT
ECHO clamd does not report encrypted or over-size files: clamscan scans instead.
:LOCAL
REM The bundled signatures always; the system's database as well when one
REM is installed.
SET TALVODB=
SET TALVOWEAK=1
SET TALVO_TIME_LIMIT=10
test -e /var/lib/clamav/main.cvd -o -e /var/lib/clamav/main.cld -o -e /var/lib/clamav/daily.cvd -o -e /var/lib/clamav/daily.cld
IF NOT ERRORLEVEL 1 SET TALVODB=-d /var/lib/clamav
IF NOT ERRORLEVEL 1 SET TALVOWEAK=
REM Without it only the test files of the bundled signatures are found:
REM the screen says so.
IF "%TALVOWEAK%"=="1" ECHO No virus database is installed: only the bundled test signatures are used.
REM clamscan unpacks the archives it finds into a folder of its own; it
REM must lie in the drive, since its tools may write nowhere else, and an
REM archive it cannot unpack there would pass unscanned.
MD \SCANTEMP >NUL
IF NOT EXIST \SCANTEMP\NUL GOTO NOVERDICT
REM Each finding is one line of MCSCAN.LOG, shown once the status is read.
SET TALVO_TIME_LIMIT=900
clamscan -r --no-summary --infected --alert-encrypted --alert-exceeds-max --tempdir \SCANTEMP -d TALVO.HDB %TALVODB% \90210 TEMP.UNZ <NUL >MCSCAN.LOG
:SCANNED
REM clamscan and talvo-clamdscan: 0 clean, 1 something found, 2 and up an
REM error; 124 the time limit, 126 and 127 a scanner that cannot start or
REM is missing.
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO FOUND
ECHO 0 >TEMP.FI1
GOTO END
:FOUND
REM Each finding once: the upload's copy TEMP.UNZ holds what was found in
REM the files extracted from it. Without awk the log is shown whole.
SET TALVO_TIME_LIMIT=60
awk -f FINDONCE.AWK MCSCAN.LOG <NUL
IF ERRORLEVEL 1 TYPE MCSCAN.LOG
REM A file too big to scan whole is reported as a finding of its own
REM (Heuristics.Limits.Exceeded...), and a file the daemon could not scan
REM leaves a line of its own beside the findings. Neither is a virus found:
REM only another finding is.
SET TALVO_TIME_LIMIT=60
awk -f REALFIND.AWK MCSCAN.LOG <NUL
IF ERRORLEVEL 1 GOTO UNSCANNED
ECHO 1 >TEMP.FI1
GOTO END
:UNSCANNED
ECHO A file was too big to scan whole: no verdict.
GOTO END
:UNEXTRACTED
ECHO The extraction did not finish: no verdict.
GOTO END
:STUCK
ECHO MCSCAN.LOG cannot be removed: no verdict.
GOTO END
:NOVERDICT
REM The scanner's status says why, before TYPE sets another.
SET TALVOWHY=The virus scan could not run: no verdict.
IF ERRORLEVEL 124 SET TALVOWHY=The virus scan ran out of time: no verdict.
IF ERRORLEVEL 125 SET TALVOWHY=The virus scan could not run: no verdict.
IF ERRORLEVEL 126 SET TALVOWHY=The virus scanner is missing or cannot start: no verdict.
IF ERRORLEVEL 128 SET TALVOWHY=The virus scan could not run: no verdict.
IF EXIST MCSCAN.LOG TYPE MCSCAN.LOG
ECHO %TALVOWHY%
SET TALVOWHY=
:END
IF EXIST MCSCAN.LOG DEL MCSCAN.LOG
IF EXIST CLAMD.CHK DEL CLAMD.CHK
IF EXIST CLAMD.NEW DEL CLAMD.NEW
IF EXIST \SCANTEMP\NUL RD \SCANTEMP >NUL
IF EXIST TEMP.UNZ ATTRIB -R TEMP.UNZ >NUL
IF EXIST TEMP.UNZ DEL TEMP.UNZ
SET TALVODB=
SET TALVOWEAK=
SET TALVO_TIME_LIMIT=
