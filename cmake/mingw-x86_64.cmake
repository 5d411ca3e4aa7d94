# 64-bit Windows: the same sources as the stores' 32-bit build, for test machines whose kernel
# runs no 32-bit programs (Wine runs a 32-bit Windows program as a 32-bit Linux process).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
