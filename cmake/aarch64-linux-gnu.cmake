# 64-bit ARM: little-endian, without SSE2.
set(cross_triple aarch64-linux-gnu)
set(cross_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
