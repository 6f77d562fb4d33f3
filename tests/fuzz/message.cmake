kestrune_fuzz_target(fuzz_message
  ${CMAKE_CURRENT_SOURCE_DIR}/MessageFuzz.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/Message.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/MessageCodec.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/MessageError.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/MessageFields.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/TransferChunkReader.cpp
  ${CMAKE_SOURCE_DIR}/core/Protocol/ActionAppsMessageCodec.cpp)
