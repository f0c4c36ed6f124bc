# The receiver's stages, in the order a frame goes through them: sync.cpp,
# seek.cpp, demod.cpp (body_transform.cpp, clock.cpp), estimate.cpp, header.cpp, generator.cpp,
# container.cpp, turbo.cpp (decoder.cpp, feedback.cpp), key.cpp and capsule.cpp; pool.cpp keeps a
# stream's containers and stream.cpp ties the stages together. receiver.cpp
# and assembler.cpp are the whole-recording decode; kernels.cpp holds inner
# loops several stages share; resample.cpp converts 48 kHz input. Read by the native build
# and the WebAssembly one.
set(OX_RX_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/src)
set(OX_RX_STAGE_SOURCES
    ${OX_RX_SOURCE_DIR}/sync.cpp
    ${OX_RX_SOURCE_DIR}/seek.cpp
    ${OX_RX_SOURCE_DIR}/demod.cpp
    ${OX_RX_SOURCE_DIR}/body_transform.cpp
    ${OX_RX_SOURCE_DIR}/clock.cpp
    ${OX_RX_SOURCE_DIR}/estimate.cpp
    ${OX_RX_SOURCE_DIR}/header.cpp
    ${OX_RX_SOURCE_DIR}/generator.cpp
    ${OX_RX_SOURCE_DIR}/container.cpp
    ${OX_RX_SOURCE_DIR}/turbo.cpp
    ${OX_RX_SOURCE_DIR}/feedback.cpp
    ${OX_RX_SOURCE_DIR}/decoder.cpp
    ${OX_RX_SOURCE_DIR}/key.cpp
    ${OX_RX_SOURCE_DIR}/capsule.cpp
    ${OX_RX_SOURCE_DIR}/pool.cpp
    ${OX_RX_SOURCE_DIR}/stream.cpp
    ${OX_RX_SOURCE_DIR}/assembler.cpp
    ${OX_RX_SOURCE_DIR}/receiver.cpp
    ${OX_RX_SOURCE_DIR}/kernels.cpp
    ${OX_RX_SOURCE_DIR}/resample.cpp)
