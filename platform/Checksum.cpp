/*
 * Computes CRC-32 checksums by passing the bytes to libdeflate.
 */
#include "platform/Checksum.h"

#include <libdeflate.h>

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
    // With zero bytes, crc comes back unchanged and data is never read.
    if (size == 0) return crc;
    return libdeflate_crc32(crc, data, size);
}
