#pragma once
// The members of a CcdLink object and its private procedures, shared by the files of its
// subsystems (link, protocol, network, commands).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "protocol/Frame.h"

namespace ccdlink {

/// Booleans are stored as 16-bit values, True = -1 and False = 0.
using VBool = int16_t;
inline constexpr VBool kTrue = -1;
inline constexpr VBool kFalse = 0;
inline VBool ToVBool(bool b) { return b ? kTrue : kFalse; }

/// Resizable zero-based byte array.
using ByteArray = std::vector<uint8_t>;

/// 32-bit signed arithmetic that raises the overflow error instead of wrapping.
inline int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw LinkError::Overflow();
  return r;
}
inline int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) throw LinkError::Overflow();
  return r;
}

struct CcdLinkImpl {
  explicit CcdLinkImpl(CcdLink& owner, CcdLinkParts parts);
  ~CcdLinkImpl();

  CcdLink& self;

  // Members, in their order.
  std::shared_ptr<SocketComponent> mdssAnswer;
  std::shared_ptr<SocketComponent> mdssData;
  typBufferHead mtypSendHead;
  typBufferHead mtypReceiveHead;
  int32_t mlngHeadSize = 0;
  typBufferTail mtypSendTail;
  typBufferTail mtypReceiveTail;
  int32_t mlngTailSize = 0;
  VBool mblnClient = kFalse;
  VBool mblnRequestPending = kFalse;
  VBool mblnConnected = kFalse;
  VBool mblnAwaitingResponse = kFalse;
  VBool mblnSendReady = kFalse;
  ByteArray mbytChunk;
  ByteArray mbytSendBuffer;
  ByteArray mbytReceiveBuffer;
  ByteArray mbytPayload;
  ByteArray mbytReceivedData;
  int32_t mlngErrorReturn = 0;
  int32_t mlngReceivedCount = 0;
  int32_t mlngResponseTimeout = 0;
  std::string mstrDirectory;
  // Argument slots of the server loop.
  uint8_t mbytArgAddress = 0;
  int32_t mlngArg1 = 0;
  int32_t mlngArg2 = 0;
  int32_t mlngArg3 = 0;
  int32_t mlngArg4 = 0;
  int32_t mlngArg5 = 0;
  int32_t mlngArg6 = 0;
  float msngArg1 = 0;
  float msngArg2 = 0;
  float msngArg3 = 0;
  std::string mstrArgDirectory;
  BoundedArray<uint8_t> mbytArgDataArray;
  BoundedArray<int32_t> mlngArgDataArray;
  BoundedArray<int32_t> mlngArgTrackArray;
  BoundedArray<int32_t> mlngArgImageArray;

  // Platform parts and extensions.
  std::shared_ptr<EventPump> pump;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<CameraDriver> driver;
  CcdLinkEvents* events = nullptr;
  std::function<void(int32_t, int32_t)> progress;
  /// Set by StopServing (through the pump, on the object's thread); Serve returns.
  std::atomic<bool> stopServing{false};
  /// Set by every close notification of the data socket; a wait for send-ready clears it when
  /// it begins and ends when it is set, so it cannot outlive the connection it waits on.
  bool closedDuringSend = false;

  // Socket notifications: one adapter per socket, so each handler knows its socket.
  struct AnswerSink : SocketEvents {
    CcdLinkImpl* d;
    explicit AnswerSink(CcdLinkImpl* o) : d(o) {}
    void Accept(int16_t& SocketID) override { d->mdssAnswer_Accept(SocketID); }
  };
  struct DataSink : SocketEvents {
    CcdLinkImpl* d;
    explicit DataSink(CcdLinkImpl* o) : d(o) {}
    void Connect() override { d->mdssData_Connect(); }
    void Close(int32_t ErrorCode, const std::string& ErrorDesc) override {
      d->closedDuringSend = true;
      d->mdssData_Close(ErrorCode, ErrorDesc);
    }
    void Receive(std::span<const uint8_t> ReceiveData) override { d->mdssData_ReceiveByte(ReceiveData); }
    void SendReady() override { d->mdssData_SendReady(); }
  };
  AnswerSink answerSink{this};
  DataSink dataSink{this};
  void AttachAnswer(std::shared_ptr<SocketComponent> socket);
  void AttachData(std::shared_ptr<SocketComponent> socket);

  // Events.
  void RaiseLog(std::string message);
  void RaiseConnected();
  void RaiseDisconnected();
  void RaiseIdle();
  void RaiseBusy();

  // Wire protocol.
  /// Builds a frame in mbytSendBuffer (header, the first n payload bytes, trailer).
  void BuildFrame(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload, int32_t lngDataSize);
  void mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData);
  void Transact(int16_t intCommand, int32_t& lngErrorReturn, ByteArray& bytPayload, int32_t lngDataSize);
  void SendReply(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload, int32_t lngDataSize);
  /// SendData on raw bytes: hands all of them to the data socket, waiting out would-block.
  void SendBytes(std::span<const uint8_t> data);
  void mdssData_SendReady();
  template <class T>
  static int32_t ByteArrayLength(const BoundedArray<T>& arr) {
    int32_t diff = 0;
    if (__builtin_sub_overflow(arr.UpperBound(), arr.LowerBound(), &diff)) throw LinkError::Overflow();
    return CheckedAdd(diff, 1);
  }
  static int32_t ByteArrayLength(const ByteArray& arr);
  static int32_t LongArrayByteLength(const BoundedArray<int32_t>& arr) { return CheckedMul(ByteArrayLength(arr), 4); }

  // Network link.
  void mdssAnswer_Accept(int16_t& SocketID);
  void mdssData_Connect();
  void mdssData_Close(int32_t ErrorCode, const std::string& ErrorDesc);
  void ServeRequests();
  /// Server side of GetAcquiredData: one piece of the image store, by first index and count.
  void SendAcquiredData(int32_t& lngFirst, int32_t& lngCount, BoundedArray<int32_t>& lngImage);

  // Error reporting.
  /// Raises the coded error of a code, its text chosen by the last request built.
  [[noreturn]] void RaiseCode(int32_t code);
};

}  // namespace ccdlink
