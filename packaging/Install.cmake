# The install rules. Every destination is relative to the prefix, so that
# `cmake --install build --prefix DIR`, a DESTDIR staging and the package's tree keep every
# file inside; the programs find their help from their own folder.

set(QUORLAN_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE PATH "Where the systemd unit goes, under the prefix")
set(QUORLAN_METAINFO_ID org.quorlan.Quorlan)

install(TARGETS quorlan quorlan-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog are installed compressed, as man and Debian read them.
set(quorlan_compressed)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
foreach(source packaging/quorlan.1 packaging/quorlan-monitor.1 packaging/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND quorlan_compressed ${output})
endforeach()
add_custom_target(quorlan_compressed_docs ALL DEPENDS ${quorlan_compressed})
install(FILES ${CMAKE_BINARY_DIR}/packaging/quorlan.1.gz ${CMAKE_BINARY_DIR}/packaging/quorlan-monitor.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES docs/help/index.html DESTINATION ${CMAKE_INSTALL_DOCDIR}/help)
install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

foreach(size 16 32 64)
  install(FILES resources/quorlan-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME quorlan.png)
endforeach()
install(FILES resources/quorlan.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES resources/quorlan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/${QUORLAN_METAINFO_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The Prometheus rules and configurations for servers, read in place or copied from here.
install(FILES packaging/prometheus/quorlan-alerts.yml packaging/prometheus/quorlan-records.yml
  packaging/prometheus/prometheus-central.yml packaging/prometheus/prometheus-vantage.yml
  packaging/prometheus/alertmanager.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quorlan/prometheus)

# The unit names its program by the prefix of the install itself, known only when the
# install runs (the program folder worked out here serves the capability below too). Each
# prefix gets a copy of its own, as installs of one build tree may run side by side.
install(CODE "
  set(quorlan_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(quorlan_unitdir \"${QUORLAN_SYSTEMD_UNIT_DIR}\")
  set(quorlan_template \"${PROJECT_SOURCE_DIR}/packaging/quorlan-monitor.service\")
  set(quorlan_staging \"${CMAKE_BINARY_DIR}/packaging/units\")
")
install(CODE [[
  foreach(dir quorlan_bindir quorlan_unitdir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
  endforeach()
  set(QUORLAN_SERVICE_BINDIR "${quorlan_bindir}")
  string(MD5 quorlan_where "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  configure_file("${quorlan_template}" "${quorlan_staging}/${quorlan_where}/quorlan-monitor.service" @ONLY)
  file(INSTALL DESTINATION "${quorlan_unitdir}" TYPE FILE FILES "${quorlan_staging}/${quorlan_where}/quorlan-monitor.service")
]])

# Echo requests need a raw ICMP socket unless ping_group_range admits the user's group. A
# staged install (DESTDIR, a package's tree) is copied elsewhere, which drops the capability:
# the package gives it where it lands.
install(CODE [[
  find_program(QUORLAN_SETCAP setcap PATHS /usr/sbin /sbin)
  execute_process(COMMAND id -u OUTPUT_VARIABLE quorlan_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(program quorlan quorlan-monitor)
    set(quorlan_bin "${quorlan_bindir}/${program}")
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
      message(STATUS "Staged install: ${quorlan_bin} gets cap_net_raw+ep where it is installed at last")
    elseif(QUORLAN_SETCAP AND quorlan_uid STREQUAL "0")
      execute_process(COMMAND ${QUORLAN_SETCAP} cap_net_raw+ep "${quorlan_bin}" RESULT_VARIABLE quorlan_rc)
      if(quorlan_rc EQUAL 0)
        message(STATUS "Gave ${quorlan_bin} the capability cap_net_raw+ep")
      else()
        message(WARNING "setcap failed on ${quorlan_bin}; run: sudo setcap cap_net_raw+ep ${quorlan_bin}")
      endif()
    else()
      message(STATUS "To let ${program} ping, run: sudo setcap cap_net_raw+ep ${quorlan_bin}"
        " (or allow your group: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\")")
    endif()
  endforeach()
]])
