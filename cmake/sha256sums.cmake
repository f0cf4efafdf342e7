# Writes SHA256SUMS, as sha256sum would, for the files named in FILES in the current directory.
set(sums "")
foreach(name IN LISTS FILES)
  file(SHA256 ${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE SHA256SUMS "${sums}")
