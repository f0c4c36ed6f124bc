// Message capsules: a payload from the host behind a five-byte header
// (object type 2, 24-bit length, message type).

#include <cstdint>

#include "ox/packing.h"
#include "packing/capsule_dump.h"
#include "support/log.h"

namespace {

constexpr int kMessageHeaderBytes = 5;
constexpr int kMessageTypeOffset = 4;

}  // namespace

int packMessage(const uint8_t *payload, uint32_t length, int messageType, bvec *container, int mode)
{
    if (container == nullptr || (payload == nullptr && length > 0)) {
        return -1;
    }
    CapsuleInfo info{};
    if (length > OX_MAX_MESSAGE_LENGTH) {
        ox::debugLog("Message length is too big (should be less than %i bytes)!", OX_MAX_MESSAGE_LENGTH + 1);
        return -1;
    }
    info.capsuleLength = static_cast<int32_t>(length) + kMessageHeaderBytes;
    // A failed allocation leaves the container empty and gives -1 (logged
    // there); the capsule must fit what the container really holds.
    if (calculateContainerLengthAndAllocateMemory(container, &info, mode) < 0 || container->data == nullptr ||
        container->length < info.capsuleLength) {
        return -1;
    }
    if (length > 0) {
        ox_copy_memory(container->data + kMessageHeaderBytes, payload, static_cast<int>(length));
    }
    // The bytes behind the capsule belong to channel coding, which writes them
    // all; zeroing them here keeps the capsule dump below deterministic.
    if (mode == OX_PACK_PLAIN) {
        ox_zero_memory(container->data + info.capsuleLength, container->length - info.capsuleLength);
    }
    putMessageType(container, messageType);
    if (putCapsule(container, &info, mode, OX_OBJECT_MESSAGE) < 0) {
        return -1;
    }
    ox::debugLog("[packMessage]-----------------------------------------------\n");
    ox::debugLog("type = %d\n", messageType);
    ox::debugLog("capsuleLength = %i\n", info.capsuleLength);
    printPackedCapusle(container);
    return info.capsuleLength;
}

void putMessageType(bvec *container, int messageType)
{
    // Too short a vector is left untouched.
    if (container != nullptr && container->data != nullptr && container->length > kMessageTypeOffset) {
        container->data[kMessageTypeOffset] = static_cast<uint8_t>(messageType);
    }
}

void printPackedCapusle(const bvec *container) { ox::dumpCapsule(container); }
