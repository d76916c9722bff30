# What `cmake --install` lays out besides the programs (whose own rules sit
# beside their targets, install(TARGETS ... RUNTIME DESTINATION
# ${CMAKE_INSTALL_BINDIR}); the package strips whatever is installed so): the
# default drive, for an operator to copy into an upload area, and the manual
# pages.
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
    ${PROJECT_SOURCE_DIR}/drive/findonce.awk
    ${PROJECT_SOURCE_DIR}/drive/realfind.awk
    ${PROJECT_SOURCE_DIR}/drive/clamdenc.zip
    ${PROJECT_SOURCE_DIR}/drive/clamddep.zip
  DESTINATION ${CMAKE_INSTALL_DATADIR}/talvo/drive)

# Files installed compressed, as Debian wants manual pages and changelogs:
# gzip -9n, which stores neither the name nor a time, so that the same text
# always gives the same bytes. Each is made in the build tree by the
# target talvo_compressed.
find_program(GZIP_PROGRAM gzip REQUIRED)
set_property(GLOBAL PROPERTY talvo_compressed_files)
function(talvo_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/compressed/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/compressed/${name}
    DEPENDS ${source}
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY talvo_compressed_files ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

# The manual pages, one for each program (a new program adds its page here).
foreach(page talvo.1 talvo-command.1 talvo-zipcheck.1 talvo-spool.1 talvo-clamdscan.1 talvo-clamdid.1)
  talvo_install_compressed(${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
