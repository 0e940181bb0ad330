// The streaming encoder's interfaces live with the program's other
// interfaces (scripts see them through their binding units).
#pragma once

#include "interfaces/Streaming.h"
