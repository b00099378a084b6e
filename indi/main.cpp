// indi_ccdlink_ccd: INDI's driver main (in libindidriver) talks to indiserver and hands every
// message to the devices that exist; this one is the camera.

#include <memory>

#include "CcdLinkCcd.h"

namespace {
const std::unique_ptr<ccdlink::indi::CcdLinkCcd> camera = std::make_unique<ccdlink::indi::CcdLinkCcd>();
}
