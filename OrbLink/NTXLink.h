// Everything a program of the suite uses of the link library.
#pragma once

#include "Attn.h"
#include "Host.h"
#include "LinkIfaces.h"
#include "LinkTypes.h"
#include "RpcClient.h"
#include "User.h"
