@ECHO OFF
REM Integrity test of the upload named by %1, with Info-ZIP unzip.
REM Leaves TEMP.FIL holding 1 when the archive is damaged or unsafe to
REM extract, 0 when it is sound, and no TEMP.FIL at all when the test could
REM not run (a missing tool, a tool error, a time-out): the check run then
REM stops with its fatal report and the upload never passes unchecked.
REM A sound archive leaves its trial extraction in the work directory and
REM TEMP.KEP, the upload's identity when the test began (see PKUNZIPB.BAT),
REM so that the extraction can keep what the test extracted when the upload
REM cannot have changed since.
REM A read-only file left behind is made writable first, so that it goes.
IF EXIST TEMP.FIL ATTRIB -R TEMP.FIL >NUL
IF EXIST TEMP.FIL DEL TEMP.FIL
IF EXIST TEMP.LST ATTRIB -R TEMP.LST >NUL
IF EXIST TEMP.LST DEL TEMP.LST
IF EXIST TEMP.NAM ATTRIB -R TEMP.NAM >NUL
IF EXIST TEMP.NAM DEL TEMP.NAM
IF EXIST TEMP.FND ATTRIB -R TEMP.FND >NUL
IF EXIST TEMP.FND DEL TEMP.FND
IF EXIST TEMP.YES ATTRIB -R TEMP.YES >NUL
IF EXIST TEMP.YES DEL TEMP.YES
IF EXIST TEMP.KEP ATTRIB -R TEMP.KEP >NUL
IF EXIST TEMP.KEP DEL TEMP.KEP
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
REM An upload is a plain file. A link would have the tools read (and the
REM scanner skip) whatever it points at.
REM The interpreter stops each host program when TALVO_TIME_LIMIT seconds
REM are up (errorlevel 124); the limit is cleared again at the end.
SET TALVO_TIME_LIMIT=60
test -f %TALVOUP% -a ! -h %TALVOUP% <NUL
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
REM The password is given so that unzip never asks for one on the terminal;
REM encrypted entries fail below whatever their password.
SET TALVO_TIME_LIMIT=300
unzip -t -qq -P talvo-no-password %TALVOUP% <NUL >NUL
REM unzip: 0 sound; 1-12 (12 is a likely zip bomb), 50-51 and 80-82 mean a
REM bad archive; anything else, and 124 (its time limit) and up (a missing
REM or unstartable unzip), leaves no verdict.
IF ERRORLEVEL 124 GOTO NOVERDICT
IF ERRORLEVEL 83 GOTO NOVERDICT
IF ERRORLEVEL 80 GOTO DAMAGED
IF ERRORLEVEL 52 GOTO NOVERDICT
IF ERRORLEVEL 50 GOTO DAMAGED
IF ERRORLEVEL 13 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
REM Every byte must belong to a listed entry (its local header, name, extra
REM field, data and data descriptor) or to the central directory and end
REM records: bytes that no listing shows (a prefix, a gap, a second end
REM record, overlapping entries) would pass unscanned to a reader that walks
REM the local headers. talvo-zipcheck: 0 all accounted for, 1 not; anything
REM else (2 its own error, 124 its time limit, a missing program) leaves no
REM verdict. It writes the upload's identity as it opened it into TEMP.KEP
REM (nothing when the upload changed too recently to tell).
SET TALVO_TIME_LIMIT=60
talvo-zipcheck %TALVOUP% <NUL >TEMP.KEP
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
REM A sound archive may still hold entries that climb out of the work
REM directory, or name an absolute path (the patterns of UNSAFE.PAT); or
REM entries that cannot all be extracted flat and removed again (see
REM ENTRIES.AWK): names with control characters, NUL or backslashes, DOS
REM device names, directories that hold data, encrypted entries, links of
REM any system, too many entries of one name. Either fails the test.
REM The work directory, which the check run made empty, must still be
REM empty for the trial extraction below to be told apart.
unzip -Z1 %TALVOUP% <NUL >TEMP.NAM
IF ERRORLEVEL 1 GOTO NOVERDICT
unzip -Zv %TALVOUP% <NUL >TEMP.LST
IF ERRORLEVEL 1 GOTO NOVERDICT
find \90210 -mindepth 1 -maxdepth 1 <NUL >TEMP.FND
IF ERRORLEVEL 1 GOTO NOVERDICT
awk -v before=1 -f ENTRIES.AWK UNSAFE.PAT TEMP.FND TEMP.NAM TEMP.LST <NUL
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
REM The sure test: the archive is extracted into the work directory as the
REM extraction will do it; it must hold exactly the entries' files and
REM bytes, nothing else (no link, whatever the listing said), each under a
REM name that the clean-up's DOS delete can remove (the clean-up proves it,
REM and ends the run when the work directory does not empty).
SET TALVO_TIME_LIMIT=300
unzip -j -B -qq -P talvo-no-password %TALVOUP% -d \90210 <NUL >NUL
IF ERRORLEVEL 124 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
SET TALVO_TIME_LIMIT=60
find \90210 -mindepth 1 -ls <NUL >TEMP.FND
IF ERRORLEVEL 1 GOTO NOVERDICT
awk -f ENTRIES.AWK TEMP.NAM TEMP.LST TEMP.FND <NUL
IF ERRORLEVEL 2 GOTO NOVERDICT
IF ERRORLEVEL 1 GOTO DAMAGED
ECHO 0 >TEMP.FIL
GOTO KEEP
:DAMAGED
ECHO 1 >TEMP.FIL
GOTO END
:NOVERDICT
ECHO The integrity test could not run: no verdict.
:END
REM Whatever the trial extraction left goes, so that the work directory is
REM empty again, and with it the identity.
SET TALVO_TIME_LIMIT=60
IF EXIST \90210\NUL find \90210 -mindepth 1 -delete <NUL
IF EXIST TEMP.KEP DEL TEMP.KEP
:KEEP
IF EXIST TEMP.LST DEL TEMP.LST
IF EXIST TEMP.NAM DEL TEMP.NAM
IF EXIST TEMP.FND DEL TEMP.FND
SET TALVOUP=
SET TALVO_TIME_LIMIT=
