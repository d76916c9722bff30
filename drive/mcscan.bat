@ECHO OFF
REM Virus scan of the work directory \90210 with ClamAV's clamscan, and of
REM TEMP.UNZ, the copy of the upload that the extraction leaves once it has
REM extracted the archive whole (clamscan unpacks ZIP archives on its own, so
REM whatever the extraction missed is looked at all the same).
REM Leaves TEMP.FI1 holding 1 when a virus is found (an encrypted archive
REM counts as one), 0 when the scan is clean, and no TEMP.FI1 when the scan
REM could not run (a missing scanner, a scanner error, a time-out, no
REM TEMP.UNZ since the extraction failed) or could not look at everything
REM (a file too big to scan whole): the check run then stops with its fatal
REM report, the upload never passes unchecked, and it is not deleted for
REM want of a scan.
REM A read-only file left behind is made writable first, so that it goes.
IF EXIST TEMP.FI1 ATTRIB -R TEMP.FI1 >NUL
IF EXIST TEMP.FI1 DEL TEMP.FI1
IF EXIST MCSCAN.LOG ATTRIB -R MCSCAN.LOG >NUL
IF EXIST MCSCAN.LOG DEL MCSCAN.LOG
REM A log that stays would be read as the findings of this scan.
IF EXIST MCSCAN.LOG GOTO STUCK
IF NOT EXIST TEMP.UNZ GOTO UNEXTRACTED
REM The bundled signatures always; the system's database as well when one
REM is installed.
SET TALVODB=
timeout --foreground 10 test -e /var/lib/clamav/main.cvd -o -e /var/lib/clamav/main.cld -o -e /var/lib/clamav/daily.cvd -o -e /var/lib/clamav/daily.cld
IF NOT ERRORLEVEL 1 SET TALVODB=-d /var/lib/clamav
REM clamscan unpacks the archives it finds into a folder of its own; it
REM must lie in the drive, since its tools may write nowhere else, and an
REM archive it cannot unpack there would pass unscanned.
MD \SCANTEMP >NUL
IF NOT EXIST \SCANTEMP\NUL GOTO NOVERDICT
REM Each finding is one line of MCSCAN.LOG, shown once the status is read.
timeout --foreground -k 10 900 clamscan -r --no-summary --infected --alert-encrypted --alert-exceeds-max --tempdir \SCANTEMP -d TALVO.HDB %TALVODB% \90210 TEMP.UNZ <NUL >MCSCAN.LOG
REM clamscan: 0 clean, 1 something found, 2 and up an error; 124 and up
REM from timeout (time-out, a missing or unstartable clamscan).
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO FOUND
ECHO 0 >TEMP.FI1
GOTO END
:FOUND
TYPE MCSCAN.LOG
REM A file too big to scan whole is reported as a finding of its own
REM (Heuristics.Limits.Exceeded...). It is not a virus found: only another
REM finding is.
timeout --foreground -k 10 60 grep -q -v -F Heuristics.Limits.Exceeded MCSCAN.LOG <NUL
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
IF EXIST MCSCAN.LOG TYPE MCSCAN.LOG
ECHO The virus scan could not run: no verdict.
:END
IF EXIST MCSCAN.LOG DEL MCSCAN.LOG
RD \SCANTEMP >NUL
IF EXIST TEMP.UNZ ATTRIB -R TEMP.UNZ >NUL
IF EXIST TEMP.UNZ DEL TEMP.UNZ
SET TALVODB=
