# What the Windows build takes from the Debian packages of the machine that builds it: sources
# and headers that serve every target. Nothing is linked from the host.

# The 32-bit build unwinds exceptions by DWARF tables. GCC moves a function's unlikely paths,
# its landing pads among them, into a ".cold" part of their own, and the unwinder could not
# always go on from such a part to the function's caller: an exception whose cleanup ran there
# ended the program in abort() (exit 3, nothing said), as a read time-out over TLS did in one
# build, depending only on where the linker put the parts. So no function is split in two.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-fno-reorder-blocks-and-partition)
endif()

# Boost's header-only libraries and the ISC API header. The host's include folder as a whole
# would shadow the MinGW C library, so only these are linked into a folder of their own.
set(DATAUPLOAD_HOST_INCLUDE "/usr/include" CACHE PATH
    "The host's include folder holding boost/ and ibase.h (Debian: libboost-dev, firebird-dev)")
set(du_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${du_host_headers})
foreach(entry boost ibase.h)
  if(NOT EXISTS ${DATAUPLOAD_HOST_INCLUDE}/${entry})
    message(FATAL_ERROR "${DATAUPLOAD_HOST_INCLUDE}/${entry} is missing")
  endif()
  file(CREATE_LINK ${DATAUPLOAD_HOST_INCLUDE}/${entry} ${du_host_headers}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${du_host_headers})
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${du_host_headers} CACHE PATH "Boost headers" FORCE)

# pugixml from its source package, compiled like the project.
set(DATAUPLOAD_PUGIXML_SOURCE "" CACHE PATH "The unpacked pugixml source package")
if(NOT EXISTS ${DATAUPLOAD_PUGIXML_SOURCE}/src/pugixml.cpp)
  message(FATAL_ERROR "Set DATAUPLOAD_PUGIXML_SOURCE to the unpacked pugixml source "
                      "(scripts/build-windows fetches it)")
endif()
add_library(pugixml STATIC ${DATAUPLOAD_PUGIXML_SOURCE}/src/pugixml.cpp)
target_include_directories(pugixml SYSTEM PUBLIC ${DATAUPLOAD_PUGIXML_SOURCE}/src)
add_library(pugixml::pugixml ALIAS pugixml)
