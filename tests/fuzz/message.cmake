kestrune_fuzz_target(fuzz_message
  ${CMAKE_CURRENT_SOURCE_DIR}/MessageFuzz.cpp
  ${CMAKE_SOURCE_DIR}/core/Message.cpp
  ${CMAKE_SOURCE_DIR}/core/MessageCodec.cpp
  ${CMAKE_SOURCE_DIR}/core/MessageError.cpp
  ${CMAKE_SOURCE_DIR}/core/MessageFields.cpp
  ${CMAKE_SOURCE_DIR}/core/ShortcutMessageCodec.cpp)
