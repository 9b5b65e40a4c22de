# IBM Z: big-endian, without SSE2.
set(cross_triple s390x-linux-gnu)
set(cross_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
