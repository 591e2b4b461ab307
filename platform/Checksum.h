#pragma once
// CRC-32 (the checksum of zlib, gzip and PNG), for telling whether bytes read
// back from a file are still the bytes that were put there.
#include <cstddef>
#include <cstdint>

// The checksum of size bytes at data, continuing from crc (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t size);
