# The Debian package, built by `cpack -G DEB` in the build tree from the install rules.

set(CPACK_PACKAGE_NAME quorlan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorlan developers")
set(CPACK_PACKAGE_CONTACT "Quorlan developers <quorlan@quorlan.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reachability monitor for wide-area links, with a window and a service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorlan.org/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorlan visits the hosts of a site list, one after another or many at once,
sends each a few ICMP echo requests and shows every host Up or DOWN and since
when. It logs every change, beeps and notifies the desktop when a link goes
down, and keeps a history that its History page plots.
.
quorlan-monitor is the same monitor without a window, for servers, with
metrics for Prometheus and a systemd service that stays disabled until
enabled. Both programs receive the capability cap_net_raw on installation, so
that every user can ping with them.")
# The libraries come from dpkg-shlibdeps; what no linked library names is added by hand:
# setcap for the maintainer script, and Qt's platform plugins, which the window loads at
# run time (libqt6gui6 only recommends them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
