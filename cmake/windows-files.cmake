# Run at install time, after the release files are in place: gives the text
# files RUTINAS_TEXTS Windows line endings (CR LF), which every Windows
# editor shows as lines, then writes SHA256SUMS beside them, in the format
# that `sha256sum -c` reads, over the files RUTINAS_SUMMED.  Both lists are
# relative to the installation's root.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(file IN LISTS RUTINAS_TEXTS)
  file(READ "${root}/${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${root}/${file}" "${text}")
endforeach()
set(sums "")
foreach(file IN LISTS RUTINAS_SUMMED)
  file(SHA256 "${root}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\r\n")
endforeach()
message(STATUS "Installing: ${root}/SHA256SUMS")
file(WRITE "${root}/SHA256SUMS" "${sums}")
