// See winsock2.h beside this file.
#pragma once
#include "winsock2.h"
