@ECHO OFF
REM Called as "pkzip -z <comment.asi NAME": stamps the archive NAME with the
REM comment read from standard input, with Info-ZIP zip.
SET ZIP=
SET ZIPOPT=
IF NOT "%1"=="-z" GOTO END
IF "%2"=="" GOTO END
IF NOT "%3"=="" GOTO END
IF NOT EXIST %2 GOTO END
REM The upload reaches the tools as a path (.\NAME for a name in the
REM current directory), so that a name that begins with "-" is never read
REM as one of their options.
SET TALVOUP=%2
IF EXIST .\%2 SET TALVOUP=.\%2
REM The interpreter stops each host program when TALVO_TIME_LIMIT seconds
REM are up (errorlevel 124); the limit is cleared again at the end.
SET TALVO_TIME_LIMIT=120
REM zip writes the stamped archive as a new file beside the upload and
REM renames it over the upload: the tools may do that in a folder of the
REM drive, never in its root, which holds the drive's programs and rules.
zip -z -q %TALVOUP%
IF NOT ERRORLEVEL 1 GOTO END
ECHO zip could not stamp the upload with the comment.
IF EXIST %2\..\PKZIP.BAT ECHO The drive's root is read-only to the tools: an upload there cannot be stamped. Keep uploads in \INCOMING.
:END
SET TALVOUP=
SET TALVO_TIME_LIMIT=
