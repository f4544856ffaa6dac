# Install rules, service files and the Debian package.
#
#   cmake --install <build> [--prefix P]   binary, example configuration, systemd
#                                          unit and procd script under P
#   scripts/package.sh                     the .deb, through CPack
#
# A plain install never writes the live configuration file: reinstalling over
# a configured host would overwrite its access key. The package's postinst
# makes it from the example with a random key (it is no conffile, since the
# key differs on every host); router images, built fresh, get the example
# with -DVESK_INSTALL_PROCD=ON, together with /etc/init.d/vesk-status, which
# gives it a random key at its first start.

include(GNUInstallDirs)

option(VESK_INSTALL_PROCD
  "Router image layout: procd script as etc/init.d/vesk-status and the configuration file in the system configuration folder"
  OFF)
set(VESK_PACKAGE_MAINTAINER "vesk-status maintainers <maintainers@vesk-status.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(_vesk_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_vesk_share ${CMAKE_INSTALL_DATADIR}/vesk-status)
# The router layout's configuration file holds the access key: owner
# read-write, group read, others nothing.
set(_vesk_conf_mode OWNER_READ OWNER_WRITE GROUP_READ)
set(_vesk_script_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vesk-status RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${_vesk_pkg}/config.yaml.example DESTINATION ${_vesk_share})

if(NOT VESK_INSTALL_PROCD)
  install(FILES ${_vesk_pkg}/procd/vesk-status.init
    DESTINATION ${_vesk_share} PERMISSIONS ${_vesk_script_mode})
endif()

# The systemd unit is written at install time, not at configure time: its
# ExecStart must name the binary under the prefix the install really uses
# (cmake --install --prefix, or /usr when CPack builds the package). The
# configuration folder follows the GNU rule: /etc for the /usr prefix, else
# <prefix>/etc. The router layout (no systemd) gets the procd script and the
# configuration file there instead of the unit.
set(_vesk_unit_code [[
  set(_vesk_bindir "@CMAKE_INSTALL_BINDIR@")
  if(NOT IS_ABSOLUTE "${_vesk_bindir}")
    set(_vesk_bindir "${CMAKE_INSTALL_PREFIX}/${_vesk_bindir}")
  endif()
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_vesk_etc "/etc")
  else()
    set(_vesk_etc "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  set(VESK_BINARY "${_vesk_bindir}/vesk-status")
  set(VESK_CONFIG "${_vesk_etc}/vesk-status/config.yaml")
  set(_vesk_procd "@VESK_INSTALL_PROCD@")
  if(NOT _vesk_procd)
    configure_file("@_vesk_pkg@/vesk-status.service.in"
      "@CMAKE_BINARY_DIR@/packaging/vesk-status.service" @ONLY)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
      TYPE FILE FILES "@CMAKE_BINARY_DIR@/packaging/vesk-status.service")
  else()
    file(INSTALL DESTINATION "${_vesk_etc}/init.d" TYPE FILE
      FILES "@_vesk_pkg@/procd/vesk-status.init" RENAME vesk-status
      PERMISSIONS @_vesk_script_mode@)
    file(INSTALL DESTINATION "${_vesk_etc}/vesk-status" TYPE FILE
      FILES "@_vesk_pkg@/config.yaml.example" RENAME config.yaml
      PERMISSIONS @_vesk_conf_mode@)
  endif()
]])
string(CONFIGURE "${_vesk_unit_code}" _vesk_unit_code @ONLY)
install(CODE "${_vesk_unit_code}")

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk-status)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VESK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status agent answering a dashboard with a JSON snapshot of the host")
# The summary is the first line of the control field; this is the body.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vesk-status is a small HTTP service for Linux hosts. Behind an access key it
answers a monitoring dashboard with the host's processor load, network rates
and totals, memory and swap, identity, and the usage of every mounted data
partition. It runs as the unprivileged user vesk-status and reads its port
and key from /etc/vesk-status/config.yaml.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies from dpkg-shlibdeps; passwd for useradd in postinst;
# wolfSSL's package by its soname, as the agent loads it only for HTTPS
# (dpkg-shlibdeps cannot see it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
if(VESK_TLS_SONAME MATCHES "^libwolfssl\\.so\\.([0-9]+)$")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libwolfssl${CMAKE_MATCH_1}")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_vesk_pkg}/debian/postinst
  ${_vesk_pkg}/debian/prerm
  ${_vesk_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Install into a staging DESTDIR with the real prefix, so that the unit's
# ExecStart reads /usr/bin/vesk-status and /etc lands at the top of the tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything a plain install gets.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
