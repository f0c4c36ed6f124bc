// File capsules: object type 3, the file name's length and bytes, then the
// file's contents.

#include <cstdint>
#include <cstring>

#include "ox/packing.h"
#include "ox/support.h"
#include "support/log.h"

namespace {

constexpr int kFileHeaderBytes = 5;
constexpr int kNameLengthOffset = 4;

bool hasBytes(const bvec *v, int count) { return v != nullptr && v->data != nullptr && v->length >= count; }

}  // namespace

// A read that delivers fewer bytes than the file's size (a file that shrank,
// a directory, an I/O error) fails with -1: the capsule would otherwise carry
// whatever the block held. The half-built container is then zeroed and
// emptied, so no part of it can be sent by mistake.
int packFile(const char *path, const char *name, bvec *capsule, int mode)
{
    if (path == nullptr || name == nullptr || capsule == nullptr) {
        ox::debugLog("packFile: no path, name or capsule\n");
        return -1;
    }
    FILE *file = ox_fopen(nullptr, path, 0);
    if (file == nullptr) {
        ox::debugLog("Unable to open file [%s]!\n", path);
        return -1;
    }
    ox::debugLog("Prepare message\n");
    const int size = ox_get_file_size(file);
    ox::debugLog("File size: %i \n", size);
    if (static_cast<uint32_t>(size) > OX_MAX_FILE_LENGTH) {
        ox::debugLog("File size is too big (should be less than %i bytes)!", OX_MAX_FILE_LENGTH + 1);
        ox_fclose(file);
        return -1;
    }
    const size_t nameLength = std::strlen(name);
    if (nameLength > OX_MAX_FILE_NAME_LENGTH) {
        ox::debugLog("File name is too long (should be less than %i bytes)!", OX_MAX_FILE_NAME_LENGTH + 1);
        ox_fclose(file);
        return -1;
    }
    const int n = static_cast<int>(nameLength);
    CapsuleInfo info{};
    info.capsuleLength = size + n + kFileHeaderBytes;
    const int containerLength = calculateContainerLengthAndAllocateMemory(capsule, &info, mode);
    if (containerLength < 0 || !hasBytes(capsule, containerLength)) {
        ox::debugLog("packFile: no container of %i bytes\n", containerLength);
        ox_fclose(file);
        return -1;
    }
    const int read = size > 0 ? ox_fread(file, capsule->data + n + kFileHeaderBytes, size) : 0;
    ox_fclose(file);
    if (read != size) {
        ox::debugLog("Short read from file [%s]: %i of %i bytes!\n", path, read, size);
        ox_zero_memory(capsule->data, capsule->length);
        bvec_free(capsule);
        return -1;
    }
    putFileNameLength(capsule, n);
    putFileName(capsule, name, n);
    if (mode == OX_PACK_PLAIN) {
        // Channel coding owns the bytes behind the capsule; zeroed for a
        // reproducible container, as the message packer does.
        ox_zero_memory(capsule->data + info.capsuleLength, capsule->length - info.capsuleLength);
    }
    if (putCapsule(capsule, &info, mode, OX_OBJECT_FILE) < 0) {
        return -1;
    }
    ox::debugLog("capsuleLength = %i\n", info.capsuleLength);
    return info.capsuleLength;
}

void putFileNameLength(bvec *capsule, int length)
{
    if (length > OX_MAX_FILE_NAME_LENGTH) {
        ox::debugLog("putFileNameLength ERROR: file name length is too long > 255 ! \n");
    }
    if (hasBytes(capsule, kNameLengthOffset + 1)) {
        capsule->data[kNameLengthOffset] = static_cast<uint8_t>(length);
    }
}

int putFileName(bvec *capsule, const char *name, int length)
{
    if (length < 0 || (name == nullptr && length > 0) || !hasBytes(capsule, kFileHeaderBytes + length)) {
        return -1;
    }
    ox_copy_memory(capsule->data + kFileHeaderBytes, name, length);
    return length + kFileHeaderBytes;
}
