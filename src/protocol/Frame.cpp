/*
 * Maps header and trailer records to and from fixed byte offsets, validating nothing: callers
 * supply enough bytes and test the values.
 */
#include "protocol/Frame.h"

#include <cstring>

namespace ccdlink {

void WriteHead(const typBufferHead& head, uint8_t* out, uint8_t mark) {
  // Bytes 2, 3, 9, 22 and 23 are written nowhere below, so this keeps a reused buffer's old
  // contents off the wire.
  std::memset(out, 0, kHeadSize);
  out[0] = head.bytSOM;
  out[kMarkOffset] = mark;
  PutLong(out + 4, head.lngMessageSize);
  out[8] = head.bytSOH;
  PutInteger(out + 10, head.intCommand);
  PutLong(out + 12, head.lngErrorReturn);
  PutLong(out + 16, head.lngDataSize);
  out[20] = head.bytEOH;
  out[21] = head.bytSTX;
}

typBufferHead ReadHead(const uint8_t* in) {
  typBufferHead head;
  head.bytSOM = in[0];
  head.lngMessageSize = GetLong(in + 4);
  head.bytSOH = in[8];
  head.intCommand = GetInteger(in + 10);
  head.lngErrorReturn = GetLong(in + 12);
  head.lngDataSize = GetLong(in + 16);
  head.bytEOH = in[20];
  head.bytSTX = in[21];
  return head;
}

void WriteTail(const typBufferTail& tail, uint8_t* out) {
  // With 8 payload bytes, out is frame offset 24 + 8 = 32, and the frame ends at 34.
  out[0] = tail.bytETX;
  out[1] = tail.bytEOM;
}

typBufferTail ReadTail(const uint8_t* in) { return typBufferTail{in[0], in[1]}; }

}  // namespace ccdlink
