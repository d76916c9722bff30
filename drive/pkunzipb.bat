@ECHO OFF
REM Extraction of the upload named by %1 into the work directory \90210,
REM with Info-ZIP unzip, the same program that tested it, so that nothing
REM the test passed is left unextracted and unscanned.
REM The extraction is flat (-j): stored folders are dropped, so no entry can
REM climb out of \90210 or name an absolute path, and the clean-up's wildcard
REM delete empties the directory. Entries with the same name are all kept
REM (-B: under NAME, NAME~, NAME~1, ...), so all of them are scanned. No
REM password is asked for, no owner is taken from the archive.
REM Only an extraction that ended well and left the work directory holding
REM exactly the archive's files (no link, no folder, no entry missing) leaves
REM TEMP.UNZ behind: a copy of the upload, which the scan looks at as well.
REM Without it the scan gives no verdict, so that an extraction that failed,
REM was killed or ran out of time never leads to a pass.
REM When the integrity test left its trial extraction and TEMP.KEP, the
REM upload's identity (device, inode, size and change time) as the test
REM found it, and the upload still has that identity after its copy, it
REM cannot have changed since: every write sets a new change time, which no
REM uploader can set back. The work directory then holds the test's own
REM extraction, already proven whole, and it is kept. Otherwise it is emptied
REM and the upload extracted again.
IF EXIST TEMP.UNZ ATTRIB -R TEMP.UNZ >NUL
IF EXIST TEMP.UNZ DEL TEMP.UNZ
IF EXIST TEMP.UNZ GOTO STUCK
IF EXIST TEMP.LST ATTRIB -R TEMP.LST >NUL
IF EXIST TEMP.LST DEL TEMP.LST
IF EXIST TEMP.NAM ATTRIB -R TEMP.NAM >NUL
IF EXIST TEMP.NAM DEL TEMP.NAM
IF EXIST TEMP.FND ATTRIB -R TEMP.FND >NUL
IF EXIST TEMP.FND DEL TEMP.FND
SET UNZIP=
SET UNZIPOPT=
SET ZIPINFO=
SET ZIPINFOOPT=
IF "%1"=="" GOTO FAILED
IF NOT "%2"=="" GOTO FAILED
IF NOT EXIST %1 GOTO FAILED
REM The upload reaches the tools as a path (.\NAME for a name in the
REM current directory), so that a name that begins with "-" is never read
REM as one of their options.
SET TALVOUP=%1
IF EXIST .\%1 SET TALVOUP=.\%1
REM The interpreter stops each host program when TALVO_TIME_LIMIT seconds
REM are up (errorlevel 124); the limit is cleared again at the end.
IF NOT EXIST TEMP.KEP GOTO EXTRACT
SET TALVO_TIME_LIMIT=60
COPY %1 TEMP.UNZ >NUL
IF NOT EXIST TEMP.UNZ GOTO FAILED
talvo-zipcheck --unchanged TEMP.KEP %TALVOUP% <NUL >NUL
IF NOT ERRORLEVEL 1 GOTO END
REM The upload has changed, or its identity cannot be read: what the test
REM extracted goes (find fails when it cannot remove everything, and the
REM check after the extraction counts every file there), the copy too.
ATTRIB -R TEMP.UNZ >NUL
DEL TEMP.UNZ
IF EXIST TEMP.UNZ GOTO STUCK
find \90210 -mindepth 1 -delete <NUL
IF ERRORLEVEL 1 GOTO FAILED
:EXTRACT
SET TALVO_TIME_LIMIT=300
unzip -j -B -qq -P talvo-no-password %TALVOUP% -d \90210 <NUL >NUL
IF ERRORLEVEL 1 GOTO FAILED
SET TALVO_TIME_LIMIT=60
unzip -Z1 %TALVOUP% <NUL >TEMP.NAM
IF ERRORLEVEL 1 GOTO FAILED
unzip -Zv %TALVOUP% <NUL >TEMP.LST
IF ERRORLEVEL 1 GOTO FAILED
find \90210 -mindepth 1 -ls <NUL >TEMP.FND
IF ERRORLEVEL 1 GOTO FAILED
awk -f ENTRIES.AWK TEMP.NAM TEMP.LST TEMP.FND <NUL
IF ERRORLEVEL 1 GOTO FAILED
COPY %1 TEMP.UNZ >NUL
GOTO END
:STUCK
ECHO TEMP.UNZ cannot be removed: the scan will give no verdict.
GOTO END
:FAILED
ECHO The extraction did not finish whole: the scan will give no verdict.
:END
IF EXIST TEMP.KEP DEL TEMP.KEP
IF EXIST TEMP.LST DEL TEMP.LST
IF EXIST TEMP.NAM DEL TEMP.NAM
IF EXIST TEMP.FND DEL TEMP.FND
SET TALVOUP=
SET TALVO_TIME_LIMIT=
