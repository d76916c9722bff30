# "cpack -G DEB" in a build directory makes a Debian package of what
# "cmake --install" lays out, under /usr (the logrotate file in /etc).
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "The Talvo team")
set(CPACK_PACKAGE_CONTACT "The Talvo team <talvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload checker for ZIP archives, with its upload service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The tools the default drive's batch files call, besides what the programs
# themselves link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip, zip, clamav")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/spool/debian/postinst
                                      ${PROJECT_SOURCE_DIR}/spool/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
