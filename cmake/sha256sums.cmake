# Run at install time, after the release files are in place: writes
# SHA256SUMS beside them, in the format that `sha256sum -c` reads.
# RUTINAS_SUMMED lists the files, relative to the installation's root.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(sums "")
foreach(file IN LISTS RUTINAS_SUMMED)
  file(SHA256 "${root}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
message(STATUS "Installing: ${root}/SHA256SUMS")
file(WRITE "${root}/SHA256SUMS" "${sums}")
