@ECHO OFF
REM Virus scan of the work directory \90210 with ClamAV's clamscan.
REM Leaves TEMP.FI1 holding 1 when a virus is found (an encrypted archive,
REM or a file too big to scan whole, counts as one), 0 when the scan is
REM clean, and no TEMP.FI1 when the scan could not run (a missing scanner,
REM a scanner error, a time-out): the check run then stops with its fatal
REM report and the upload never passes unchecked.
IF EXIST TEMP.FI1 DEL TEMP.FI1
REM The bundled signatures always; the system's database as well when one
REM is installed.
SET TALVODB=
timeout --foreground 10 test -e /var/lib/clamav/main.cvd -o -e /var/lib/clamav/main.cld -o -e /var/lib/clamav/daily.cvd -o -e /var/lib/clamav/daily.cld
IF NOT ERRORLEVEL 1 SET TALVODB=-d /var/lib/clamav
timeout --foreground -k 10 900 clamscan -r --no-summary --infected --alert-encrypted --alert-exceeds-max -d TALVO.HDB %TALVODB% \90210 <NUL
REM clamscan: 0 clean, 1 virus found, 2 and up an error; 124 and up from
REM timeout (time-out, a missing or unstartable clamscan).
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO INFECTED
ECHO 0 >TEMP.FI1
GOTO END
:INFECTED
ECHO 1 >TEMP.FI1
GOTO END
:NOVERDICT
ECHO The virus scan could not run: no verdict.
:END
SET TALVODB=
