# Builds the Debian package from the build tree, unpacks it into a temporary folder and runs the
# unpacked programs.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -P PackageTest.cmake
foreach(var BUILD_DIR WORK_DIR CPACK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/root" "${WORK_DIR}/config" "${WORK_DIR}/data")

execute_process(COMMAND "${CPACK}" -G DEB -B "${WORK_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB debs "${WORK_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${debs}")
endif()

execute_process(COMMAND dpkg-deb -f "${debs}" Package Depends RESULT_VARIABLE rc OUTPUT_VARIABLE fields)
if(NOT rc EQUAL 0 OR NOT fields MATCHES "Package: quorvel" OR NOT fields MATCHES "libqt6serialport6" OR NOT fields MATCHES "libqt6httpserver6")
  message(FATAL_ERROR "package fields:\n${fields}")
endif()

# The intake node's settings survive an upgrade; its unit is installed, never enabled.
execute_process(COMMAND dpkg-deb --ctrl-tarfile "${debs}" COMMAND tar -xO ./conffiles
                OUTPUT_VARIABLE conffiles RESULT_VARIABLE rc)
if(NOT conffiles MATCHES "/etc/quorvel/intake.conf")
  message(FATAL_ERROR "conffiles: ${conffiles}")
endif()
execute_process(COMMAND dpkg-deb -x "${debs}" "${WORK_DIR}/root" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
foreach(file usr/bin/quorvel usr/bin/quorvel-pdu usr/bin/quorvel-phone-sim usr/bin/quorvel-verify
             usr/bin/quorvel-gateway-receiver usr/lib/systemd/system/quorvel-intake.service
             etc/quorvel/intake.conf
             usr/share/applications/quorvel.desktop
             usr/share/icons/hicolor/48x48/apps/quorvel.png
             usr/share/icons/hicolor/256x256/apps/quorvel.png)
  if(NOT EXISTS "${WORK_DIR}/root/${file}")
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()

# The unpacked programs run without a display.
set(ENV{DISPLAY} "")
set(ENV{WAYLAND_DISPLAY} "")
set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/config")
set(ENV{XDG_DATA_HOME} "${WORK_DIR}/data")
foreach(program quorvel quorvel-pdu quorvel-phone-sim quorvel-verify)
  execute_process(COMMAND "${WORK_DIR}/root/usr/bin/${program}" --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${program} [0-9]+\\.[0-9]+")
    message(FATAL_ERROR "${program} --version gave ${rc}: ${out}${err}")
  endif()
  message(STATUS "${out}")
endforeach()

# An installed copy keeps its settings and data in the user's folders.
execute_process(COMMAND "${WORK_DIR}/root/usr/bin/quorvel" --help
                RESULT_VARIABLE rc OUTPUT_VARIABLE out TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${WORK_DIR}/config/Quorvel/Quorvel.ini"
   OR NOT out MATCHES "${WORK_DIR}/data/Quorvel/")
  message(FATAL_ERROR "quorvel --help of the installed copy:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
