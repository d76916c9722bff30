# What `cmake --install` lays out besides the two programs (whose own rules sit
# beside their targets): the default drive, for an operator to copy into an
# upload area, and the manual pages.
include(GNUInstallDirs)

install(FILES
    ${PROJECT_SOURCE_DIR}/drive/pktest.bat
    ${PROJECT_SOURCE_DIR}/drive/pkunzipb.bat
    ${PROJECT_SOURCE_DIR}/drive/mcscan.bat
    ${PROJECT_SOURCE_DIR}/drive/pkzip.bat
    ${PROJECT_SOURCE_DIR}/drive/comment.asi
    ${PROJECT_SOURCE_DIR}/drive/unsafe.pat
    ${PROJECT_SOURCE_DIR}/drive/entries.awk
    ${PROJECT_SOURCE_DIR}/drive/talvo.hdb
    ${PROJECT_SOURCE_DIR}/drive/confine.lst
    ${PROJECT_SOURCE_DIR}/drive/clamdchk.awk
    ${PROJECT_SOURCE_DIR}/drive/clamdenc.zip
    ${PROJECT_SOURCE_DIR}/drive/clamddep.zip
  DESTINATION ${CMAKE_INSTALL_DATADIR}/talvo/drive)

install(FILES
    ${PROJECT_SOURCE_DIR}/man/talvo.1
    ${PROJECT_SOURCE_DIR}/man/talvo-command.1
    ${PROJECT_SOURCE_DIR}/man/talvo-zipcheck.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
