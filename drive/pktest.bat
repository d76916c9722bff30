@ECHO OFF
REM Integrity test of the upload named by %1, with Info-ZIP unzip.
REM Leaves TEMP.FIL holding 1 when the archive is damaged or unsafe to
REM extract, 0 when it is sound, and no TEMP.FIL at all when the test could
REM not run (a missing tool, a tool error, a time-out): the check run then
REM stops with its fatal report and the upload never passes unchecked.
REM A read-only file left behind is made writable first, so that it goes.
IF EXIST TEMP.FIL ATTRIB -R TEMP.FIL >NUL
IF EXIST TEMP.FIL DEL TEMP.FIL
IF EXIST TEMP.LST ATTRIB -R TEMP.LST >NUL
IF EXIST TEMP.LST DEL TEMP.LST
REM Options from the environment must not change what the tools do.
SET UNZIP=
SET UNZIPOPT=
SET ZIPINFO=
SET ZIPINFOOPT=
REM A DOS file name has no blanks, and the upload must exist under its own
REM name: unzip would otherwise try NAME.zip, or read the name as an option.
IF "%1"=="" GOTO DAMAGED
IF NOT "%2"=="" GOTO DAMAGED
IF NOT EXIST %1 GOTO DAMAGED
REM The upload reaches the tools as a path (.\NAME for a name in the
REM current directory), so that a name that begins with "-" is never read
REM as one of their options.
SET TALVOUP=%1
IF EXIST .\%1 SET TALVOUP=.\%1
REM The password is given so that unzip never asks for one on the terminal;
REM an encrypted entry then fails the test, since it cannot be checked.
timeout --foreground -k 10 300 unzip -t -qq -P talvo-no-password %TALVOUP% <NUL >NUL
REM unzip: 0 sound; 1-12 (12 is a likely zip bomb), 50-51 and 80-82 mean a
REM bad archive; anything else, and 124 and up from timeout (time-out, a
REM missing or unstartable unzip), leaves no verdict.
IF ERRORLEVEL 124 GOTO NOVERDICT
IF ERRORLEVEL 83 GOTO NOVERDICT
IF ERRORLEVEL 80 GOTO DAMAGED
IF ERRORLEVEL 52 GOTO NOVERDICT
IF ERRORLEVEL 50 GOTO DAMAGED
IF ERRORLEVEL 13 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
REM A sound archive may still hold entries that climb out of the work
REM directory, name an absolute path, or are links: it fails the test too.
timeout --foreground -k 10 60 unzip -Z1 %TALVOUP% <NUL >TEMP.LST
IF ERRORLEVEL 1 GOTO NOVERDICT
timeout --foreground -k 10 60 grep -q -E -f UNSAFE.PAT TEMP.LST <NUL
IF ERRORLEVEL 2 GOTO NOVERDICT
IF NOT ERRORLEVEL 1 GOTO DAMAGED
timeout --foreground -k 10 60 unzip -Z %TALVOUP% <NUL >TEMP.LST
IF ERRORLEVEL 1 GOTO NOVERDICT
REM The long listing starts each entry with its type: l for a link.
timeout --foreground -k 10 60 grep -q ^l TEMP.LST <NUL
IF ERRORLEVEL 2 GOTO NOVERDICT
IF NOT ERRORLEVEL 1 GOTO DAMAGED
DEL TEMP.LST
ECHO 0 >TEMP.FIL
GOTO END
:DAMAGED
IF EXIST TEMP.LST DEL TEMP.LST
ECHO 1 >TEMP.FIL
GOTO END
:NOVERDICT
IF EXIST TEMP.LST DEL TEMP.LST
ECHO The integrity test could not run: no verdict.
:END
SET TALVOUP=
