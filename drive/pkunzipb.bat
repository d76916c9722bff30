@ECHO OFF
REM Extraction of the upload named by %1 into the work directory \90210,
REM with Info-ZIP unzip, the same program that tested it, so that nothing
REM the test passed is left unextracted and unscanned.
REM The extraction is flat (-j): stored folders are dropped, so no entry can
REM climb out of \90210 or name an absolute path, and the clean-up's wildcard
REM delete empties the directory. Entries with the same name are all kept
REM (-B: under NAME, NAME~, NAME~1, ...), so all of them are
REM scanned. Links are refused by the integrity test already; unzip makes the
REM ones that reach it last and never writes through one. No password is
REM asked for, no owner is taken from the archive.
SET UNZIP=
SET UNZIPOPT=
IF "%1"=="" GOTO END
IF NOT "%2"=="" GOTO END
IF NOT EXIST %1 GOTO END
REM The upload reaches the tools as a path (.\NAME for a name in the
REM current directory), so that a name that begins with "-" is never read
REM as one of their options.
SET TALVOUP=%1
IF EXIST .\%1 SET TALVOUP=.\%1
timeout --foreground -k 10 300 unzip -j -B -qq -P talvo-no-password %TALVOUP% -d \90210 <NUL >NUL
:END
SET TALVOUP=
