#pragma once
// The wire: frame records, markers, lengths and command codes (made from the command list), in
// one place.

#include <cstddef>
#include <cstdint>

#include "protocol/CommandCodes.h"

namespace ccdlink {

/// Header of every frame: 24 bytes on the wire, the in-memory image of this record with the
/// gaps in front of its wider fields. Written and read field by field as little-endian bytes,
/// so the frame is the same on any host.
struct typBufferHead {
  uint8_t bytSOM = 0;          // 0xAA
  int32_t lngMessageSize = 0;  // 24 + lngDataSize + 2
  uint8_t bytSOH = 0;          // 0xAB
  int16_t intCommand = 0;      // enmCommands
  int32_t lngErrorReturn = 0;  // 0 in a request; the command's return code in a reply
  int32_t lngDataSize = 0;     // payload bytes after the header
  uint8_t bytEOH = 0;          // 0xAC
  uint8_t bytSTX = 0;          // 0xAD
};
static_assert(sizeof(typBufferHead) == 24);
static_assert(offsetof(typBufferHead, bytSOM) == 0);
static_assert(offsetof(typBufferHead, lngMessageSize) == 4);
static_assert(offsetof(typBufferHead, bytSOH) == 8);
static_assert(offsetof(typBufferHead, intCommand) == 10);
static_assert(offsetof(typBufferHead, lngErrorReturn) == 12);
static_assert(offsetof(typBufferHead, lngDataSize) == 16);
static_assert(offsetof(typBufferHead, bytEOH) == 20);
static_assert(offsetof(typBufferHead, bytSTX) == 21);

/// Trailer of every frame: 2 bytes.
struct typBufferTail {
  uint8_t bytETX = 0;  // 0xAE
  uint8_t bytEOM = 0;  // 0xAF
};
static_assert(sizeof(typBufferTail) == 2);

// The six markers, consecutive values in the order of their fields.
inline constexpr uint8_t kSOM = 0xAA;
inline constexpr uint8_t kSOH = 0xAB;
inline constexpr uint8_t kEOH = 0xAC;
inline constexpr uint8_t kSTX = 0xAD;
inline constexpr uint8_t kETX = 0xAE;
inline constexpr uint8_t kEOM = 0xAF;

inline constexpr int32_t kHeadSize = 24;
inline constexpr int32_t kTailSize = 2;

/// Largest piece of image data per exchange, in values (4096 data bytes).
inline constexpr int32_t kMaxPieceValues = 1024;

/// Largest frame a receiver accepts. The system's own commands produce at most a few KiB
/// (an image piece is 4130 bytes; the array commands carry the caller's list); 64 MiB keeps a
/// wide margin for any list a host can send while a forged length field cannot make the
/// receiver hold unbounded memory.
inline constexpr int32_t kMaxFrameSize = 64 * 1024 * 1024;

/// The bulk download, between ends of this version only. Both directions carry a mark in the
/// header's first gap byte (offset 1), which the protocol sends as 0 and has every receiver
/// ignore, so that a peer that does not know the marks answers as it always does:
/// - a client that can take an image in bulk sends command 4 marked kMarkTakesBulk;
/// - a server that can send one answers it (as usual, values stored) marked kMarkSendsBulk; a
///   server that ignores gaps answers unmarked, and the client downloads in pieces;
/// - only after a marked reply does the client send command 21 marked kMarkBulkRequest, with
///   data size 8: the first index (1-based) and the count of the values wanted;
/// - the server answers it with frames of command 21 marked kMarkBulkFrame, in index order,
///   each payload 8 + 4n bytes: the frame's first index, n (1 to kBulkFrameValues), the n
///   values; error return 20002. A range it cannot serve is answered by one such frame with
///   20205 and 8 zero bytes, and nothing after it.
/// The reply's mark differs from the request's, so that a peer that sends back the header it
/// received is not taken for one that sends bulk.
inline constexpr int32_t kMarkOffset = 1;
inline constexpr uint8_t kMarkTakesBulk = 0x01;
inline constexpr uint8_t kMarkSendsBulk = 0x02;
inline constexpr uint8_t kMarkBulkRequest = 0x03;
inline constexpr uint8_t kMarkBulkFrame = 0x04;
/// Most values in one frame of a bulk reply (4 MiB of data, far below kMaxFrameSize).
inline constexpr int32_t kBulkFrameValues = 1024 * 1024;

// Little-endian field access on raw bytes.
inline void PutLong(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline int32_t GetLong(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline void PutInteger(uint8_t* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}
inline int16_t GetInteger(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)); }

/// Writes the 24 header bytes, gaps zero but for the mark (kMarkOffset; 0 for none).
void WriteHead(const typBufferHead& head, uint8_t* out, uint8_t mark = 0);
/// Reads a header from 24 bytes; the gaps are ignored.
typBufferHead ReadHead(const uint8_t* in);
void WriteTail(const typBufferTail& tail, uint8_t* out);
typBufferTail ReadTail(const uint8_t* in);

}  // namespace ccdlink
