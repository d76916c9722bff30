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
timeout --foreground -k 10 120 zip -z -q %TALVOUP%
:END
SET TALVOUP=
