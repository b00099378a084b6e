#pragma once
// The steps the client program is made of: the connection, info, cooling and acquisition, and
// the one-line form of errors, shared by its commands, its demo and the server program.

#include "Acquisition.h"
#include "Cancellation.h"
#include "Connection.h"
#include "Cooling.h"
#include "ErrorText.h"
#include "Info.h"
