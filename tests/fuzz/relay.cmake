kestrune_fuzz_target(fuzz_relay
  ${CMAKE_CURRENT_SOURCE_DIR}/RelayFuzz.cpp
  ${CMAKE_SOURCE_DIR}/core/Relay/RelayProtocol.cpp
  ${CMAKE_SOURCE_DIR}/core/Relay/UrlComponents.cpp
  ${CMAKE_SOURCE_DIR}/platform/Crypto/Base64.cpp)
