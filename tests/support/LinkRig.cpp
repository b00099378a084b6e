#include "support/LinkRig.h"

namespace ccdlink::test {

LinkRig::LinkRig() {
  parts.driver = driver;
  link = std::make_unique<CcdLink>(parts.Parts());
  d = &CcdLinkTestPeer::Of(*link);
  link->Events(&events);
}

void LinkRig::ReplyWith(Bytes frame) {
  parts.data->onSend = [this, frame](const Bytes&) {
    parts.pump->Post([this, frame] { parts.data->DeliverReceive(frame); });
  };
}

Bytes LinkRig::Serve(int16_t code, const Bytes& payload) {
  link->Client(false);
  d->mblnConnected = kTrue;
  // Emptied first so that back() below can only be a reply to this request.
  parts.data->sent.clear();
  parts.data->DeliverReceive(MakeFrame(code, 0, payload));
  d->server.ServeRequests();
  return parts.data->sent.empty() ? Bytes{} : parts.data->sent.back();
}

}  // namespace ccdlink::test
