@ECHO OFF
REM Called as "pkzip -z <comment.asi NAME": stamps the archive NAME with the
REM comment read from standard input, with Info-ZIP zip.
SET ZIP=
SET ZIPOPT=
IF NOT "%1"=="-z" GOTO END
IF "%2"=="" GOTO END
IF NOT "%3"=="" GOTO END
IF NOT EXIST %2 GOTO END
timeout --foreground -k 10 120 zip -z -q %2
:END
