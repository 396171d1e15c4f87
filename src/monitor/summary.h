#pragma once
// The monitor's view of a listed server is the panel client's record.
#include "api/servers.h"
