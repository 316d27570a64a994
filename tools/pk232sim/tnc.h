// The simulator's TNC is the PK-232 personality the station's agw: port
// shares (tnc/pk232.h); here it goes by the simulator's own names.
#pragma once

#include "tnc/pk232.h"

namespace pk232sim {

using dorvale::tnc::CanonicalCommand;
using dorvale::tnc::CommandRecord;
using dorvale::tnc::EventKind;
using dorvale::tnc::kNever;
using dorvale::tnc::Mode;
using dorvale::tnc::ModeName;
using dorvale::tnc::Time;
using dorvale::tnc::TncEvent;
using dorvale::tnc::TncSettings;
using Tnc = dorvale::tnc::Pk232;

// What became of a remote station's connect, made for a script or the
// console: made, waiting for the other end, or refused.
enum class LinkAnswer { kLinked, kPending, kRefused };

}  // namespace pk232sim
