# "cpack -G DEB" in a build directory makes a Debian package of what
# "cmake --install" lays out, under /usr (the logrotate file in /etc), with
# the programs stripped whatever the build type.
set(TALVO_PACKAGE_MAINTAINER "Talvo developers <developers@talvo.org>" CACHE STRING
    "The Maintainer of the Debian package (a name and a mail address)")
# The Debian revision: the package's version is PROJECT_VERSION-this.
set(TALVO_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the package")

# The package's documents, which "cmake --install" lays out as well: the
# copyright file and the changelog, whose entry names this version and
# maintainer.
set(TALVO_PACKAGE_VERSION ${PROJECT_VERSION}-${TALVO_PACKAGE_RELEASE})
configure_file(${PROJECT_SOURCE_DIR}/spool/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
talvo_install_compressed(${PROJECT_BINARY_DIR}/debian/changelog.Debian ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/spool/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Every file that talvo_install_compressed installs is made in a normal build.
get_property(compressed GLOBAL PROPERTY talvo_compressed_files)
add_custom_target(talvo_compressed ALL DEPENDS ${compressed})

set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "The Talvo developers")
set(CPACK_PACKAGE_CONTACT "${TALVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload checker for ZIP archives, with its upload service")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/spool/debian/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TALVO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Besides what the programs link (found by dpkg-shlibdeps): the tools the
# default drive's batch files call, and what the maintainer scripts use to
# make the service's account and folders.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "unzip, zip, clamav, systemd | systemd-standalone-sysusers | systemd-sysusers, systemd | systemd-standalone-tmpfiles | systemd-tmpfiles")
# The rotation of the service's logs, and the resident scanner that the scan
# uses when one answers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clamav-daemon")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/spool/debian/postinst
                                      ${PROJECT_SOURCE_DIR}/spool/debian/prerm
                                      ${PROJECT_SOURCE_DIR}/spool/debian/postrm
                                      ${PROJECT_SOURCE_DIR}/spool/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
