kestrune_fuzz_target(fuzz_frame
  ${CMAKE_CURRENT_SOURCE_DIR}/FrameFuzz.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/Frame.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/FrameBodyPool.cpp)
