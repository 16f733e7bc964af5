# Read by cpack while it makes the release package: the install step then writes
# a desktop entry that does not depend on where the package is unpacked.
set(ENV{TESSARAN_PACKAGING} 1)
